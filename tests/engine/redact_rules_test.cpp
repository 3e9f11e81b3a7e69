// The redaction rules: built-in patterns, keywords, their order and the replacement loop.
#include <gtest/gtest.h>

#include <thread>

#include "pdf/redact.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;

namespace {

// Input and expected result of one rule run. The hits are compared exactly, so they list only
// categories that replaced something, and a case without a match uses {}.
struct RuleCase {
    const char* name;
    RedactionOptions options;
    std::string text;
    std::string expected;
    RedactHits hits;
};

// The four flags are plain bools in a fixed order (id card, bank card, phone, email), so swapping
// two still compiles and quietly tests another rule. The replacement field is left at its default.
RedactionOptions opts(bool id, bool bank, bool phone, bool email, std::vector<std::string> keywords = {}) {
    RedactionOptions o;
    o.redact_id_card = id;
    o.redact_bank_card = bank;
    o.redact_phone = phone;
    o.redact_email = email;
    o.custom_keywords = std::move(keywords);
    return o;
}

const RedactionOptions kPhone = opts(false, false, true, false);
const RedactionOptions kAll = opts(true, true, true, true);

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ApplyRules : public ::testing::TestWithParam<RuleCase> {};

// Runs the two stages on their own, without a PDF: the options are built into rules, then the
// rules are applied to one string. The hits map starts empty, so its content comes from this call
// alone.
TEST_P(ApplyRules, ReplacesAndCounts) {
    const RuleCase& c = GetParam();
    auto rules = build_redact_rules(c.options);
    ASSERT_TRUE(rules) << rules.error().display();
    RedactHits hits;
    RedactOutcome out = apply_redact_rules(c.text, *rules, "[REDACTED]", hits);
    EXPECT_EQ(out.text, c.expected);
    EXPECT_EQ(hits, c.hits);
    // The total must agree with the per-category counts. In KeywordInsideReplacement one visible
    // result stands for two replacements, email 1 plus custom 1, so the total is 2.
    uint32_t sum = 0;
    for (auto& [k, n] : c.hits) sum += n;
    EXPECT_EQ(out.replaced, sum);
}

// The final lambda turns the case name into part of the test name, so names must be unique and
// hold only characters GoogleTest accepts there. Where several rules are on, order decides the
// category: in IdCardBeforeBankCard the id card rule replaces the 18-digit number first, leaving
// no digits for the later number rules to count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyRules,
    ::testing::Values(
        RuleCase{"PhoneBetweenLetters", kPhone, "abc13800138000xyz", "abc[REDACTED]xyz", {{"phone", 1}}},
        RuleCase{"PhoneWithTwelfthDigitStays", kPhone, "138001380001", "138001380001", {}},
        RuleCase{"PhoneAfterDigitStays", kPhone, "913800138000", "913800138000", {}},
        RuleCase{"CountryCodeWithPlusAndHyphen", kPhone, "tel +86-13800138000.", "tel [REDACTED].", {{"phone", 1}}},
        RuleCase{"CountryCodeWithSpace", kPhone, "86 13800138000", "[REDACTED]", {{"phone", 1}}},
        RuleCase{"CountryCodeWithIdeographicSpace", kPhone, "86\u300013800138000", "[REDACTED]", {{"phone", 1}}},
        // The rejected match covers the number inside it, and the search resumes after it.
        RuleCase{"DigitBeforeCountryCodeRejectsAll", kPhone, "586-13800138000", "586-13800138000", {}},
        RuleCase{"UnicodeDigits", kPhone, "tel 138\uFF10\uFF10\uFF11\uFF13\uFF18\uFF10\uFF10\uFF10 ok",
                 "tel [REDACTED] ok", {{"phone", 1}}},
        RuleCase{"TwoPhonesOneString", kPhone, "13800138000/13900139000", "[REDACTED]/[REDACTED]", {{"phone", 2}}},
        RuleCase{"EmailTakesLeadingDigits", opts(false, false, false, true), "call 138abc@mail.cn now",
                 "call [REDACTED] now", {{"email", 1}}},
        RuleCase{"EmailHasNoBoundaryTest", opts(false, false, false, true), "9a.b@c.de9", "[REDACTED]9", {{"email", 1}}},
        RuleCase{"IdCardBeforeBankCard", kAll, "ID 621234199001011234 end", "ID [REDACTED] end", {{"id_card", 1}}},
        RuleCase{"IdCardWithX", kAll, "11010119900307123X", "[REDACTED]", {{"id_card", 1}}},
        RuleCase{"IdCardBadMonthStays", opts(true, false, false, false), "110101199013071234", "110101199013071234", {}},
        RuleCase{"BankCards", opts(false, true, false, false), "6222021234567890123 4111111111111111 5512345678901234",
                 "[REDACTED] [REDACTED] [REDACTED]", {{"bank_card", 3}}},
        RuleCase{"BankCardLongerRunStays", opts(false, true, false, false), "41111111111111112", "41111111111111112", {}},
        RuleCase{"KeywordIsLiteral", opts(false, false, false, false, {"a.b[1]"}), "a.b[1] axb11 a.b[1",
                 "[REDACTED] axb11 a.b[1", {{"custom", 1}}},
        RuleCase{"KeywordIgnoresCase", opts(false, false, false, false, {"secret"}), "SECRET Secret secret",
                 "[REDACTED] [REDACTED] [REDACTED]", {{"custom", 3}}},
        RuleCase{"KeywordFoldsNonAscii", opts(false, false, false, false, {"straße"}), "STRASSE Straße STRAẞE",
                 "STRASSE [REDACTED] [REDACTED]", {{"custom", 2}}},
        RuleCase{"KeywordTrimmedAndBlankSkipped", opts(false, false, false, false, {"  \u3000张三 ", "   "}),
                 "联系人张三", "联系人[REDACTED]", {{"custom", 1}}},
        RuleCase{"KeywordsShareCustom", opts(false, false, false, false, {"alpha", "beta", "alpha"}),
                 "alpha beta", "[REDACTED] [REDACTED]", {{"custom", 2}}},
        // A later rule sees the replacement text that an earlier one inserted.
        RuleCase{"KeywordInsideReplacement", opts(false, false, false, true, {"red"}), "mail a@b.com",
                 "mail [[REDACTED]ACTED]", {{"custom", 1}, {"email", 1}}},
        RuleCase{"NoMatchKeepsText", kAll, "nothing here 123", "nothing here 123", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each keyword becomes a rule of its own, yet all share the category "custom", so two keywords
// give two entries at the end. Callers can't tell from the hits which keyword matched.
TEST(RedactRules, OrderIsFixedAndKeywordsLast) {
    auto rules = build_redact_rules(opts(true, true, true, true, {"x", "y"}));
    ASSERT_TRUE(rules);
    std::vector<std::string> names;
    for (auto& r : *rules) names.push_back(r.category);
    EXPECT_EQ(names, (std::vector<std::string>{"id_card", "bank_card", "phone", "email", "custom", "custom"}));
    // Number rules reject a match that touches another digit, which is why a 12-digit run keeps
    // its text. The email and keyword rules have no such test, so an email may end right before a
    // 9 and still be replaced.
    EXPECT_TRUE((*rules)[0].digit_boundary && (*rules)[1].digit_boundary && (*rules)[2].digit_boundary);
    EXPECT_FALSE((*rules)[3].digit_boundary || (*rules)[4].digit_boundary);
    // Compares addresses, not pattern text: the rule must point at the one regex object that
    // id_card_regex() returns, instead of compiling its own copy.
    EXPECT_EQ((*rules)[0].pattern, &id_card_regex());
}

// The input path does not exist, so getting InvalidArgument with this exact message shows that the
// selection is checked before the file is touched. The second keyword list is not empty, but its
// entries are blank after trimming (an ideographic space and a tab included), so it counts as
// nothing selected.
TEST(RedactRules, NothingSelectedIsRefusedBeforeTheInputIsOpened) {
    for (auto keywords : {std::vector<std::string>{}, std::vector<std::string>{" ", "\u3000\t"}}) {
        auto r = redact_pii("/nonexistent/input.pdf", opts(false, false, false, false, keywords), "/nonexistent/out.pdf");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), LumadocError::Kind::InvalidArgument);
        EXPECT_EQ(r.error().detail(), "Select at least one PII category or custom keyword to redact");
    }
}

TEST(RedactRules, OversizedKeywordFailsCleanly) {
    // The keyword's 200,000 characters are fewer than the 1,048,576 bytes in the message, because
    // the limit applies to the compiled regex and not to the keyword's length. The id card rule is
    // also selected, so one keyword that can't compile fails the whole call and no partial rule
    // set is returned.
    auto r = build_redact_rules(opts(true, false, false, false, {std::string(200000, 'k')}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), LumadocError::Kind::InvalidArgument);
    EXPECT_EQ(r.error().detail(), "Compiled regex exceeds size limit of 1048576 bytes.");
    // A long but reasonable keyword still compiles.
    EXPECT_TRUE(build_redact_rules(opts(false, false, false, false, {std::string(2000, 'k')})));
}

// Trimming affects only the ends, ideographic spaces included: "  ***  " becomes "***", while "x
// y" keeps its inner space. If nothing is left after trimming, the default is used.
TEST(RedactRules, ReplacementIsTrimmedOrDefault) {
    RedactionOptions o = kPhone;
    for (auto [given, used] : {std::pair{"", "[REDACTED]"}, {" \u3000 ", "[REDACTED]"}, {"  ***  ", "***"}, {"x y", "x y"}}) {
        o.replacement = given;
        EXPECT_EQ(redaction_replacement(o), used);
    }
}

// Eight threads read one rule vector, and so the same regex objects, without a lock. Each thread
// has its own hits map and writes only its own slot in counts, which gets its full size before the
// first thread starts and is never resized.
TEST(RedactRules, BuiltInPatternsAreSharedAcrossThreads) {
    auto rules = build_redact_rules(kAll);
    ASSERT_TRUE(rules);
    std::vector<std::thread> threads;
    std::vector<uint32_t> counts(8);
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                RedactHits hits;
                // The text holds one email, one phone number and one id card, so each call
                // replaces 3, and 200 calls add up to the 600 expected below.
                counts[t] += apply_redact_rules("a@b.cn 13800138000 11010119900307123X", *rules, "#", hits).replaced;
            }
        });
    // Joining comes first because the threads write to counts and use rules by reference; reading
    // the counts earlier would be a data race.
    for (auto& th : threads) th.join();
    for (uint32_t c : counts) EXPECT_EQ(c, 600u);
}

}  // namespace
