// Redaction reads a line as text readers read it: a match split over several text operations is
// taken whole, gaps readers read as spaces separate words, an accent drawn over its letter is the
// accented letter, and a name typed with a space is found across a line break. Each case is
// judged by outside tools: the page text after equals the page text before with every match
// replaced, and no string of the file holds the data.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "pdf/redact.hpp"
#include "testkit.hpp"
#include "text_util.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;

namespace {

// Every glyph 500 units wide, so that a case's places are easy to count: at 10 pt a glyph is 5 pt
// and a reader's word space starts above 1 pt.
std::string mono_font(const char* base) {
    std::string widths;
    for (int c = 32; c <= 255; ++c) widths += " 500";
    return fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding /FirstChar 32 "
                       "/LastChar 255 /Widths [{}] >>",
                       base, widths);
}

// F1 and F2: two faces of the mono widths; F3: Helvetica by its standard metrics; F4: a font whose
// widths nothing gives. With a URI, a link annotation over the first lines leads to it.
std::string reading_page(const std::string& text_ops, const char* uri = nullptr) {
    const std::string content = "BT /F1 10 Tf 12 TL 72 720 Td " + text_ops + " ET";
    return testkit::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                                           "/F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R >> >> /Contents 4 0 R {}>>",
                                           uri ? "/Annots [9 0 R] " : ""),
                               testkit::stream_object(content), mono_font("Helvetica"), mono_font("Times-Bold"),
                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                               "<< /Type /Font /Subtype /Type1 /BaseFont /LmdNoMetrics /Encoding /WinAnsiEncoding >>",
                               fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 700 300 730] /Border [0 0 0] "
                                           "/A << /S /URI /URI ({}) >> >>",
                                           uri ? uri : "")});
}

// The page text as readers read it: composed, hyphenated line ends joined, white space as one space.
std::string page_text(const std::string& path) {
    auto r = testkit::run_command("pdftotext -enc UTF-8 " + testkit::shell_quote(path) + " - 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    std::string text = compose_nfc(r.output);
    RE2::GlobalReplace(&text, R"(-\n)", "");
    RE2::GlobalReplace(&text, R"(\s+)", " ");
    return text;
}

std::string without_space(std::string text) {
    RE2::GlobalReplace(&text, R"(\s+)", "");
    return text;
}

// The file with its streams uncompressed, where every string can be searched.
std::string uncompressed(const std::string& path) {
    return testkit::run_command("qpdf --qdf --object-streams=disable --stream-data=uncompress " +
                                testkit::shell_quote(path) + " - 2>/dev/null")
        .output;
}

RedactionOptions rules(bool email, bool phone, std::vector<std::string> keywords = {}) {
    RedactionOptions o;
    o.redact_email = email;
    o.redact_phone = phone;
    o.custom_keywords = std::move(keywords);
    return o;
}

struct ReadingCase {
    const char* name;
    std::string ops;                 // the text operations, shown from 72 720 in F1 at 10 pt
    RedactionOptions options;
    std::vector<std::string> data;   // each match as readers read it (a space: any white space)
    std::vector<std::string> gone;   // bytes no string of the output may hold
    uint32_t hits;
    const char* link = nullptr;      // where a link over the first lines leads
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

class RedactReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(RedactReading, TakesWhatReadersReadAndNothingElse) {
    const ReadingCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, reading_page(c.ops, c.link));
    auto r = redact_pii(in, c.options, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->total_hits, c.hits);
    std::string want = page_text(in);
    for (const std::string& d : c.data) {
        std::string pattern = "(?i)" + RE2::QuoteMeta(d);
        RE2::GlobalReplace(&pattern, R"(\\ )", R"(\\s)");
        EXPECT_GT(RE2::GlobalReplace(&want, pattern, "[REDACTED]"), 0) << "readers do not read " << d << " in " << want;
    }
    EXPECT_EQ(without_space(page_text(out)), without_space(want)) << page_text(out);
    const std::string bytes = uncompressed(out);
    ASSERT_FALSE(bytes.empty());
    for (const std::string& g : c.gone) EXPECT_EQ(bytes.find(g), std::string::npos) << g;
    EXPECT_TRUE(testkit::qpdf_check_ok(out));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RedactReading,
    ::testing::Values(
        // A match split over operations: the first part in a font of its own, the pen running on.
        ReadingCase{"AddressBeginsInAnotherFont", "(write to ) Tj /F2 10 Tf (first) Tj /F1 10 Tf (.last@example.com now) Tj",
                    rules(true, false), {"first.last@example.com"}, {"first", ".last@"}, 1},
        // An address whose second part is a coloured link drawn in a text object of its own, its
        // coordinate system moved (pdfTeX's way): the line reads on.
        ReadingCase{"AddressAcrossALinkColourChange",
                    "(mail first.) Tj ET q 1 0 0 1 10 0 cm 0 0 1 rg BT /F1 10 Tf 117 720 Td (last@example.com) Tj ET Q "
                    "BT /F1 10 Tf 72 700 Td (next line) Tj",
                    rules(true, false), {"first.last@example.com"}, {"first.", "last@"}, 1},
        // Marked content without ActualText is read through.
        ReadingCase{"AddressAcrossMarkedContent",
                    "/Span <</Lang (en)>> BDC (write to first.) Tj EMC /Note BMC (last@example.com now) Tj EMC",
                    rules(true, false), {"first.last@example.com"}, {"first.", "last@"}, 1},
        // A span whose ActualText reads as its glyphs is read in its line: a match running into it
        // or out of it takes both sides, and the ActualText reads what the span now shows.
        ReadingCase{"AddressRunningIntoActualText",
                    "(write to first.) Tj /Span <</ActualText (last@example.com)>> BDC (last@example.com) Tj EMC",
                    rules(true, false), {"first.last@example.com"}, {"first.", "last@"}, 1},
        ReadingCase{"AddressRunningOutOfActualText",
                    "/Span <</ActualText (first.)>> BDC (first.) Tj EMC (last@example.com now) Tj",
                    rules(true, false), {"first.last@example.com"}, {"first.", "last@"}, 1},
        ReadingCase{"AddressInsideLongerActualText",
                    "(mail ) Tj /Span <</ActualText <FEFF0066006900720073> /Alt (x)>> BDC (firs) Tj EMC "
                    "[(t.last@example.com) -300 (today)] TJ",
                    rules(true, false), {"first.last@example.com"}, {"firs", "last@", "<FEFF"}, 1},
        // A number in two fonts, the second part placed by Td from the line's start.
        ReadingCase{"NumberInTwoFontsPlacedByTd", "(The number ) Tj /F2 10 Tf (138) Tj /F1 10 Tf 70 0 Td (12345678 is old) Tj",
                    rules(false, true), {"13812345678"}, {"(138)", "12345678"}, 1},
        // A name split at a kerned pair, the rest placed a little to the left.
        ReadingCase{"NameSplitAtAKernedPair", "(Contact Anna Sch) Tj 79.6 0 Td (midt today) Tj",
                    rules(false, false, {"anna schmidt"}), {"Anna Schmidt"}, {"Sch", "midt"}, 1},
        // A word drawn "do", "cumen", "t", in three kinds of operation.
        ReadingCase{"WordInThreeOperations", "[(the do)] TJ (cumen) Tj [(t here)] TJ", rules(false, false, {"document"}),
                    {"document"}, {"cumen", "(t "}, 1},
        // A number drawn by two operations in the standard metrics of Helvetica.
        ReadingCase{"NumberInTwoOperationsOfAStandardFont", "/F3 12 Tf (1380013) Tj (8000) Tj", rules(false, true),
                    {"13800138000"}, {"1380013", "(8000)"}, 1},
        // Gaps just under a reader's space join (inside a TJ and between operations) ...
        ReadingCase{"GapsJustUnderASpaceJoin", "[(abc) -95 (def)] TJ T* (abc) Tj 15.9 0 Td (def) Tj",
                    rules(false, false, {"abcdef"}), {"abcdef"}, {"(abc)", "(def)"}, 2},
        // ... and just over it, they separate: the words stay.
        ReadingCase{"GapsJustOverASpaceSeparate", "[(abc) -105 (def)] TJ T* (abc) Tj 16.1 0 Td (def) Tj",
                    rules(false, false, {"abcdef"}), {}, {}, 0},
        // A line of single digits in narrow spaces reads as one number (only a gap clearly wider
        // than the least would read as a space).
        ReadingCase{"SpacedOutDigitsReadAsOneNumber", "/F3 12 Tf (1 3 9 1 2 3 4 5 6 7 8) Tj", rules(false, true),
                    {"13912345678"}, {"(1 3 9"}, 1},
        // A thin space before an address keeps the word before it.
        ReadingCase{"ThinSpaceBeforeAnAddress", "[(mail) -167 (first.last@example.net)] TJ", rules(true, false),
                    {"first.last@example.net"}, {"last@"}, 1},
        // An accent drawn over its letter: the keyword with the accent takes both glyphs ...
        ReadingCase{"AccentedKeywordTakesTheAccent", "[(Le M\\264) 500 (etro)] TJ", rules(false, false, {"métro"}),
                    {"Métro"}, {"etro", "\\264"}, 1},
        // ... the accent alone takes the accent and its letter ...
        ReadingCase{"AccentedLetterAlone", "[(Le M\\264) 500 (etro)] TJ", rules(false, false, {"é"}), {"é"},
                    {"\\264"}, 1},
        // ... and the bare letter never matches.
        ReadingCase{"BareLetterNeverMatches", "[(Le M\\264) 500 (etro et)] TJ", rules(false, false, {"et"}), {"et"},
                    {}, 1},
        // An accent drawn by an operation of its own, raised a little, over the next letter.
        ReadingCase{"AccentInAnOperationOfItsOwn", "(Yucat) Tj 25 0.05 Td (\\264) Tj 0 -0.05 Td (an street) Tj",
                    rules(false, false, {"Yucatán"}), {"Yucatán"}, {"Yucat", "\\264"}, 1},
        // Each glyph placed by Td, the diaeresis in the standard metrics of Helvetica.
        ReadingCase{"DiaeresisPlacedOverItsLetter", "/F3 12 Tf [(M)] TJ 10 0 Td [(u)] TJ 0.5 0 Td [(\\250)] TJ 6.2 0 Td [(ller)] TJ",
                    rules(false, false, {"Müller"}), {"Müller"}, {"ller", "\\250"}, 1},
        // A name typed with its space, the first word ending a line and the second beginning the next.
        ReadingCase{"NameAcrossALineBreak", "(Contact Anna) Tj T* (Schmidt today) Tj", rules(false, false, {"Anna Schmidt"}),
                    {"Anna Schmidt"}, {"Anna", "Schmidt"}, 1},
        // An address broken at a line end, as a link to it says it is one: both lines' pieces go.
        ReadingCase{"AddressBrokenAcrossLinesUnderItsLink", "(write to first.) Tj T* (last@example.com now) Tj",
                    rules(true, false), {"first. last@example.com"}, {"first.", "last@"}, 1,
                    "mailto:first.last%40example.com"},
        // A paragraph that ends in a full stop, its last line short or the next line set in: an
        // address beginning the next line is not the rest of one broken there.
        ReadingCase{"AddressAfterAParagraphsShortLastLine",
                    "(please write to us at the office or) Tj T* (to us.) Tj T* (last@example.com now) Tj",
                    rules(true, false), {"last@example.com"}, {"last@"}, 1},
        ReadingCase{"AddressBeginningAnIndentedLine", "(write to us.) Tj 15 -12 Td (last@example.com now) Tj",
                    rules(true, false), {"last@example.com"}, {"last@"}, 1},
        // A line that ends in punctuation no address holds does not continue it.
        ReadingCase{"AddressAfterPunctuationAtALineEnd", "(write to me:) Tj T* (last@example.com now) Tj",
                    rules(true, false), {"last@example.com"}, {"last@"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the rewrite cannot tell what a match at the end of a piece continues, it takes nothing
// rather than a part, and the check refuses the data readers read.
struct PartCase {
    const char* name;
    std::string ops;
    const char* reason = "";  // what the refusal says of why the match stays
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

class RedactReadingParts : public ::testing::TestWithParam<PartCase> {};

TEST_P(RedactReadingParts, RefuseInsteadOfTakingAPart) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, reading_page(GetParam().ops));
    auto r = redact_pii(in, rules(true, false), out);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().detail().find("1 match(es)"), std::string::npos) << r.error().detail();
    EXPECT_NE(r.error().detail().find(GetParam().reason), std::string::npos) << r.error().detail();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.pdf"});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RedactReadingParts,
    ::testing::Values(
        // The piece before cannot be placed: its font gives no widths.
        PartCase{"PieceOfUnknownWidth", "/F4 10 Tf (first) Tj /F1 10 Tf (.last@example.com) Tj"},
        // Readers read the ActualText of the span before, in place of glyphs that read otherwise.
        PartCase{"ActualTextOfTheSpanBefore", "/Span <</ActualText (first.)>> BDC (f) Tj EMC (last@example.com) Tj",
                 "ActualText"},
        // ... and of the span after, whose ActualText alone would match a part.
        PartCase{"ActualTextOfTheSpanAfter", "(write to first.) Tj /Span <</ActualText (last@example.com)>> BDC (xx) Tj EMC",
                 "ActualText"},
        // An address broken at a line end with nothing on the page to join it: the line before
        // (after) may hold the rest.
        PartCase{"AddressBrokenAfterItsFirstPart", "(write to first.) Tj T* (last@example.com now) Tj", "line before"},
        PartCase{"AddressBrokenBeforeItsEnd", "(write to first.last@example.com) Tj T* (.cn now) Tj", "line after"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
