#include "pdf/redact/rules.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

constexpr int64_t kKeywordSizeLimit = 1048576;
constexpr const char* kDefaultReplacement = "[REDACTED]";

// The patterns as the product defines them. RE2's \d and \s are ASCII only, so they are
// rewritten to Unicode decimal digits and Unicode White_Space before compiling.
constexpr const char* kIdCardPattern =
    R"([1-9]\d{5}(?:19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])\d{3}[\dXx])";
constexpr const char* kBankCardPattern = R"((?:62\d{14,17}|4\d{15}|5[1-5]\d{14}))";
constexpr const char* kPhonePattern = R"((?:\+?86[-\s]?)?1[3-9]\d{9})";
constexpr const char* kEmailPattern = R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})";

constexpr const char* kWhiteSpaceClassBody =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

std::string unicode_pattern(std::string_view p) {
    std::string out;
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[++i];
            if (n == 'd') {
                out += R"(\p{Nd})";
            } else if (n == 's') {
                out += in_class ? std::string(kWhiteSpaceClassBody) : fmt::format("[{}]", kWhiteSpaceClassBody);
            } else {
                out.push_back('\\');
                out.push_back(n);
            }
            continue;
        }
        if (c == '[' && !in_class) in_class = true;
        else if (c == ']' && in_class) in_class = false;
        out.push_back(c);
    }
    return out;
}

const re2::RE2& builtin_regex(const char* pattern, const char* invariant) {
    auto* re = new re2::RE2(unicode_pattern(pattern));
    if (!re->ok()) {
        std::fprintf(stderr, "%s: %s\n", invariant, re->error().c_str());
        std::abort();
    }
    return *re;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A keyword stands for itself, except that its white space matches any run of white space, as a
// viewer's find reads it: a name typed with a space is found across a line break too.
std::string keyword_pattern(std::string_view term) {
    std::string out, part;
    bool in_space = false;
    auto flush = [&] {
        out += re2::RE2::QuoteMeta(re2::StringPiece(part.data(), part.size()));
        part.clear();
    };
    for (size_t pos = 0; pos < term.size();) {
        const size_t at = pos;
        const bool space = is_unicode_white_space(next_code_point(term, pos));
        if (space && !in_space) {
            flush();
            out += fmt::format("[{}]+", kWhiteSpaceClassBody);
        }
        if (!space) part.append(term, at, pos - at);
        in_space = space;
    }
    flush();
    return out;
}

bool ends_word(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\x1F'; }

bool word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

}  // namespace

std::vector<bool> TracedText::replace(const std::vector<std::pair<size_t, size_t>>& matches, std::string_view replacement) {
    std::vector<bool> touched(matches.size(), false);
    std::vector<bool> placed(matches.size(), false);
    std::vector<Piece> next;
    next.reserve(pieces_.size() + 2 * matches.size());
    size_t mi = 0, ps = 0;
    for (const Piece& p : pieces_) {
        size_t plen = p.inserted ? p.text.size() : p.len;
        size_t pe = ps + plen, cur = ps;
        auto anchor_at = [&](size_t at) { return p.inserted ? p.anchor : p.begin + (at - ps); };
        while (cur < pe) {
            if (mi < matches.size() && matches[mi].first <= cur && cur < matches[mi].second) {
                if (!placed[mi]) {
                    next.push_back({true, 0, 0, anchor_at(cur), std::string(replacement)});
                    placed[mi] = true;
                }
                size_t stop = std::min(pe, matches[mi].second);
                if (!p.inserted) touched[mi] = true;
                cur = stop;
                if (cur == matches[mi].second) ++mi;
                continue;
            }
            size_t stop = mi < matches.size() ? std::min(pe, std::max(cur, matches[mi].first)) : pe;
            if (p.inserted) next.push_back({true, 0, 0, p.anchor, p.text.substr(cur - ps, stop - cur)});
            else next.push_back({false, p.begin + (cur - ps), stop - cur, 0, {}});
            cur = stop;
        }
        ps = pe;
    }
    pieces_ = std::move(next);
    current_.clear();
    for (const Piece& p : pieces_) current_ += p.inserted ? std::string_view(p.text) : original_.substr(p.begin, p.len);
    return touched;
}

std::vector<std::pair<size_t, size_t>> rule_matches(const RedactRule& rule, std::string_view text) {
    std::vector<std::pair<size_t, size_t>> out;
    re2::StringPiece whole(text.data(), text.size());
    size_t pos = 0;
    while (pos <= text.size()) {
        re2::StringPiece m;
        if (!rule.pattern->Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) break;
        size_t s = static_cast<size_t>(m.data() - text.data()), e = s + m.size();
        if (e == s) {  // no rule matches empty text; step on regardless
            pos = e + 1;
            continue;
        }
        bool rejected = rule.digit_boundary &&
                        ((s > 0 && ascii_digit(text[s - 1])) || (e < text.size() && ascii_digit(text[e])));
        if (!rejected) out.emplace_back(s, e);
        pos = e;
    }
    return out;
}


LineBreaks ambiguous_breaks(std::string_view text, const std::vector<RedactRule>& rules,
                            const std::vector<std::string>& links, const std::vector<size_t>& paragraphs) {
    LineBreaks out;
    for (size_t p = text.find('\n'); p != std::string_view::npos; p = text.find('\n', p + 1)) {
        if (std::find(paragraphs.begin(), paragraphs.end(), p) != paragraphs.end()) continue;
        size_t b = p, e = p + 1;
        while (b > 0 && !ends_word(text[b - 1])) --b;
        while (e < text.size() && !ends_word(text[e])) ++e;
        if (b == p || e == p + 1) continue;  // a space on either side ends the word there
        const std::string_view before = text.substr(b, p - b), after = text.substr(p + 1, e - p - 1);
        const std::string glued = std::string(before) + std::string(after);
        for (size_t i = 0; i < rules.size(); ++i) {
            const auto across = rule_matches(rules[i], glued);
            const auto spans = std::find_if(across.begin(), across.end(), [&](auto m) {
                return m.first < before.size() && m.second > before.size();
            });
            if (spans == across.end()) continue;
            const std::string_view whole = std::string_view(glued).substr(spans->first, spans->second - spans->first);
            if (std::any_of(links.begin(), links.end(), [&](const std::string& l) { return l.find(whole) != std::string::npos; })) {
                out.joined.push_back(p);
                break;
            }
            // Nothing breaks a run of letters or digits without a hyphen: a line ending in one and
            // the next starting in one are two words.
            if (word_byte(before.back()) && word_byte(after.front())) continue;
            for (auto m : rule_matches(rules[i], after))
                if (m.first == 0) out.broken.emplace_back(i, true);
            for (auto m : rule_matches(rules[i], before))
                if (m.second == before.size()) out.broken.emplace_back(i, false);
        }
    }
    return out;
}


RuleRun run_rules(TracedText& t, const std::vector<RedactRule>& rules, std::string_view replacement, RedactHits& hits) {
    RuleRun run;
    for (const RedactRule& rule : rules) {
        auto matches = rule_matches(rule, t.current());
        if (matches.empty()) continue;
        auto touched = t.replace(matches, replacement);
        auto n = static_cast<uint32_t>(matches.size());
        hits[rule.category] += n;
        run.total += n;
        for (bool b : touched) run.touching_original += b ? 1 : 0;
    }
    return run;
}

uint32_t remaining_matches(std::string_view text, const std::vector<RedactRule>& rules, std::string_view replacement) {
    std::vector<std::pair<size_t, size_t>> placed;
    if (!replacement.empty()) {
        for (size_t pos = text.find(replacement); pos != std::string_view::npos;
             pos = text.find(replacement, pos + replacement.size()))
            placed.emplace_back(pos, pos + replacement.size());
    }
    TracedText traced(text, placed);
    RedactHits scratch;
    return run_rules(traced, rules, replacement, scratch).touching_original;
}

const re2::RE2& id_card_regex() {
    static const re2::RE2& re = builtin_regex(kIdCardPattern, "valid built-in id_card regex");
    return re;
}
const re2::RE2& bank_card_regex() {
    static const re2::RE2& re = builtin_regex(kBankCardPattern, "valid built-in bank_card regex");
    return re;
}
const re2::RE2& phone_regex() {
    static const re2::RE2& re = builtin_regex(kPhonePattern, "valid built-in phone regex");
    return re;
}
const re2::RE2& email_regex() {
    static const re2::RE2& re = builtin_regex(kEmailPattern, "valid built-in email regex");
    return re;
}

Result<std::vector<RedactRule>> build_redact_rules(const RedactionOptions& options) {
    std::vector<RedactRule> rules;
    if (options.redact_id_card) rules.push_back({"id_card", &id_card_regex(), nullptr, true});
    if (options.redact_bank_card) rules.push_back({"bank_card", &bank_card_regex(), nullptr, true});
    if (options.redact_phone) rules.push_back({"phone", &phone_regex(), nullptr, true});
    if (options.redact_email) rules.push_back({"email", &email_regex(), nullptr, false});
    for (const std::string& keyword : options.custom_keywords) {
        std::string_view term = trim_unicode(keyword);
        if (term.empty()) continue;
        re2::RE2::Options opts;
        opts.set_case_sensitive(false);
        opts.set_max_mem(kKeywordSizeLimit);
        opts.set_log_errors(false);
        auto re = std::make_shared<const re2::RE2>(keyword_pattern(compose_nfc(term)), opts);
        if (!re->ok()) {
            if (re->error_code() == re2::RE2::ErrorPatternTooLarge)
                return LumadocError::invalid_argument(
                    fmt::format("Compiled regex exceeds size limit of {} bytes.", kKeywordSizeLimit));
            return LumadocError::invalid_argument(re->error());
        }
        rules.push_back({"custom", re.get(), re, false, std::string(term)});
    }
    if (rules.empty())
        return LumadocError::invalid_argument("Select at least one PII category or custom keyword to redact");
    return rules;
}

std::string redaction_replacement(const RedactionOptions& options) {
    std::string_view r = trim_unicode(options.replacement);
    return r.empty() ? std::string(kDefaultReplacement) : std::string(r);
}

RedactOutcome apply_redact_rules(std::string_view text, const std::vector<RedactRule>& rules,
                                 std::string_view replacement, RedactHits& hits) {
    TracedText traced(text);
    RuleRun run = run_rules(traced, rules, replacement, hits);
    return {run.total ? traced.current() : std::string(text), run.total};
}

}  // namespace lumadoc::pdf
