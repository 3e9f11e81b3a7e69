// A redaction moves nothing else on the page: generated pages redacted, then judged by pdftotext's
// word boxes. Every word outside the matches stays where it was (within a point), no words come to
// overlap, none leaves the page, and the replacement reads back where its match stood.
#include <gtest/gtest.h>

#include <cmath>

#include "pdf/redact.hpp"
#include "redact_layout_kit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using layout_kit::PageObject;
using layout_kit::WordBox;

namespace {

const PageObject kHelvetica{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
const PageObject kTimesItalic{"F2", "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding /WinAnsiEncoding >>"};

// A CID font under Identity-H with 电 0001, 话 0002, 张 0007, 三 0008 and the digits at 0010..0019,
// widths by /W (digits half an em) and /DW.
std::vector<PageObject> cjk_font() {
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Lmd-L def /CMapType 2 def\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "4 beginbfchar <0001> <7535> <0002> <8BDD> <0007> <5F20> <0008> <4E09> endbfchar\n"
        "1 beginbfrange <0010> <0019> <0030> endbfrange\nendcmap CMapName currentdict /CMap defineresource pop end end";
    return {{"F3", "<< /Type /Font /Subtype /Type0 /BaseFont /LmdCJK /Encoding /Identity-H /DescendantFonts [5 0 R] "
                   "/ToUnicode 6 0 R >>"},
            {"", "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /LmdCJK /CIDSystemInfo << /Registry (Adobe) "
                 "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 /W [16 25 500] >>"},
            {"", testkit::stream_object(cmap)},
            {"", "<< /Type /FontDescriptor /FontName /LmdCJK /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 "
                 "/Ascent 880 /Descent -120 /CapHeight 880 /StemV 80 >>"}};
}

struct LayoutCase {
    const char* name;
    std::string content;
    std::vector<PageObject> fonts;
    std::vector<std::string> keywords;  // with the phone and e-mail rules
    std::string replacement;
    std::vector<std::string> touched;   // the input's words that hold (part of) a match
    std::vector<std::string> reads;     // in the output's text
    double drawn_width = 0;             // the first of `reads` is at least this wide (pt)
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

bool overlap(const WordBox& a, const WordBox& b) {
    const double x = std::min(a.x_max, b.x_max) - std::max(a.x_min, b.x_min);
    const double y = std::min(a.y_max, b.y_max) - std::max(a.y_min, b.y_min);
    return x > 0.5 && y > 0.5;
}

size_t overlaps(const std::vector<WordBox>& words) {
    size_t n = 0;
    for (size_t i = 0; i < words.size(); ++i)
        for (size_t j = i + 1; j < words.size(); ++j) n += overlap(words[i], words[j]) ? 1 : 0;
    return n;
}

bool same_place(const WordBox& a, const WordBox& b) {
    return a.text == b.text && std::abs(a.x_min - b.x_min) <= 1 && std::abs(a.x_max - b.x_max) <= 1 &&
           std::abs(a.y_min - b.y_min) <= 1;
}

class RedactLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RedactLayout, NothingElseMoves) {
    const LayoutCase& c = GetParam();
    testkit::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    std::vector<PageObject> objects = c.fonts;
    testkit::write_file(in, layout_kit::one_page(c.content, objects));
    RedactionOptions o;
    o.redact_phone = o.redact_email = true;
    o.custom_keywords = c.keywords;
    o.replacement = c.replacement;
    auto r = redact_pii(in, o, out);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_GT(r->total_hits, 0u);
    EXPECT_TRUE(testkit::qpdf_check_ok(out));

    const auto before = layout_kit::words_of(in), after = layout_kit::words_of(out);
    for (const WordBox& w : before) {
        if (std::find(c.touched.begin(), c.touched.end(), w.text) != c.touched.end()) continue;
        EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const WordBox& a) { return same_place(w, a); }))
            << "\"" << w.text << "\" at " << w.x_min << ".." << w.x_max << " moved or lost";
    }
    EXPECT_LE(overlaps(after), overlaps(before)) << "words drawn over each other";
    for (const WordBox& a : after) EXPECT_LE(a.x_max, 612.5) << "\"" << a.text << "\" leaves the page";
    std::string text;
    for (const WordBox& a : after) text += a.text + " ";
    for (const std::string& s : c.reads) EXPECT_NE(text.find(s), std::string::npos) << s << " not read in: " << text;
    if (c.drawn_width > 0) {
        auto it = std::find_if(after.begin(), after.end(), [&](const WordBox& a) { return a.text == c.reads.front(); });
        ASSERT_NE(it, after.end());
        EXPECT_GE(it->x_max - it->x_min, c.drawn_width) << "squeezed into the room of the match's first piece";
    }
}

std::vector<PageObject> with(std::vector<PageObject> a, const std::vector<PageObject>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RedactLayout,
    ::testing::Values(
        LayoutCase{"KernedTJ", "BT /F1 12 Tf 72 700 Td [(Mail) -333 (a@b.c) 20 (n) -333 (now) -250 (please)] TJ ET",
                   {kHelvetica}, {}, "", {"a@b.cn"}, {"[REDACTED]"}},
        // pdfTeX switches fonts with Tf and goes on with Td from the line's start.
        LayoutCase{"TdAfterAFontSwitch",
                   "BT /F2 12 Tf 72 700 Td (first-number.) Tj /F1 12 Tf 66 0 Td (Commands) Tj ET",
                   {kHelvetica, kTimesItalic}, {"first"}, "", {"first-number."}, {"[REDACTED]-number."}},
        LayoutCase{"TmPlacedChunks",
                   "BT /F1 12 Tf 1 0 0 1 72 700 Tm (mail a@b.cn) Tj 1 0 0 1 150 700 Tm (fax) Tj ET", {kHelvetica},
                   {}, "", {"a@b.cn"}, {"mail", "[REDACTED]"}},
        // groff splits "Payments" at its kerned pair: the "P" stays with the operation the match is in.
        LayoutCase{"KernedPairSplitBetweenOperations",
                   "BT /F1 12 Tf 72 700 Td (call 13800138000 P) Tj 106.068 0 Td (ayments) Tj ET", {kHelvetica}, {}, "X",
                   {"13800138000"}, {"Payments"}},
        LayoutCase{"LongerReplacementNearTheEdge", "BT /F1 12 Tf 420 700 Td (doc 13800138000 DocBook) Tj ET",
                   {kHelvetica}, {}, "CONFIDENTIAL-MATERIAL-REMOVED", {"13800138000"}, {"CONFIDENTIAL-MATERIAL-REMOVED"}},
        LayoutCase{"ShorterReplacement", "BT /F1 12 Tf 72 700 Td (using arguments) Tj ET", {kHelvetica}, {"ing"}, "X",
                   {"using"}, {"usX"}},
        // Kerning inside the match is part of its room.
        LayoutCase{"EqualReplacement", "BT /F1 12 Tf 72 700 Td [(code 24) -90 (68) -250 (here)] TJ ET", {kHelvetica},
                   {"2468"}, "1357", {"2468", "24", "68"}, {"code", "1357", "here"}},
        LayoutCase{"ChineseReplacementInTheStandardFont", "BT /F1 12 Tf 72 700 Td (tel 13800138000 now) Tj ET",
                   {kHelvetica}, {}, "已删除", {"13800138000"}, {"已删除"}},
        // The CJK font has no Latin letters: the replacement is drawn in Helvetica between Chinese words.
        LayoutCase{"CjkFont",
                   "BT /F3 12 Tf 72 700 Td [<00010002> -500 <00110013001800100010001100130018001000100010> -500 "
                   "<00070008>] TJ ET",
                   cjk_font(), {}, "", {"13800138000"}, {"电话", "[REDACTED]", "张三"}},
        // The text state spaces the removed glyphs too: character and word spacing, scaling, the
        // spacing the " operator sets, and a state that q and Q restore.
        LayoutCase{"SpacedAndScaledText", "BT /F1 12 Tf 1.5 Tc 4 Tw 90 Tz 72 700 Td (tel 138 0013 8000 now here) Tj ET",
                   {kHelvetica}, {"138 0013 8000"}, "X", {"138", "0013", "8000"}, {"tel", "X", "now"}},
        LayoutCase{"QuoteOperatorSpacing", "BT /F1 12 Tf 14 TL 72 714 Td 4 1.5 (tel 13800138000 now) \" ET",
                   {kHelvetica}, {}, "", {"13800138000"}, {"[REDACTED]"}},
        LayoutCase{"StateRestoredByQ",
                   "BT /F1 12 Tf 1 Tc ET q BT 6 Tc ET Q BT 72 700 Td (tel 13800138000 now) Tj ET", {kHelvetica}, {},
                   "", {"13800138000"}, {"[REDACTED]"}},
        // A negative size mirrors the text: the room and the replacement are measured the same way.
        LayoutCase{"NegativeFontSize", "BT /F1 -12 Tf -1 0 0 -1 300 700 Tm (tel 13800138000 now) Tj ET", {kHelvetica},
                   {}, "CONFIDENTIAL-MATERIAL-REMOVED", {"13800138000"}, {"CONFIDENTIAL-MATERIAL-REMOVED"}},
        // A hyphen between two matches belongs to neither; a match across the join takes the line end.
        LayoutCase{"HyphenBetweenTwoMatches", "BT /F1 12 Tf 72 700 Td (it is remain-) Tj 0 -14 Td (ing here) Tj ET",
                   {kHelvetica}, {"in"}, "X", {"remain-", "ing"}, {"remaX", "-", "X"}},
        // An address begun in italic: the replacement has the room of both pieces, not of the first alone.
        LayoutCase{"MatchOverTwoOperationsTakesTheirRoom",
                   "BT /F2 12 Tf 72 700 Td (first) Tj /F1 12 Tf 19.344 0 Td (.last@example.com or call) Tj ET",
                   {kHelvetica, kTimesItalic}, {}, "", {"first.last@example.com"}, {"[REDACTED]", "or"}, 55},
        LayoutCase{"MatchAcrossAHyphenatedJoin",
                   "BT /F1 12 Tf 72 700 Td (it is remain-) Tj 0 -14 Td (ing here) Tj ET", {kHelvetica}, {"remaining"}, "",
                   {"remain-", "ing"}, {"[REDACTED]", "here"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the room a match took cannot be measured or kept, the call refuses and writes nothing.
TEST(RedactLayout, RefusesWhatItCannotPlace) {
    const std::vector<PageObject> vertical{
        {"F1", "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UTF16-V /DescendantFonts [5 0 R] >>"},
        {"", "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) "
             "/Ordering (GB1) /Supplement 4 >> /FontDescriptor 6 0 R /DW 1000 >>"},
        {"", "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 4 /FontBBox [-250 -143 1000 880] /ItalicAngle 0 "
             "/Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>"}};
    const struct {
        const char* name;
        std::string content;
        std::vector<PageObject> fonts;
        const char* reason;
    } cases[] = {
        {"vertical", "BT /F1 12 Tf 300 700 Td <00310033003800300030003100330038003000300030> Tj ET", vertical,
         "vertical font"},
        {"zero size", "BT /F1 0 Tf 2 Tc 72 700 Td (tel 13800138000 now) Tj ET", {kHelvetica}, "zero font size"},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        testkit::write_file(in, layout_kit::one_page(c.content, c.fonts));
        RedactionOptions o;
        o.redact_phone = true;
        auto r = redact_pii(in, o, out);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().display().find(c.reason), std::string::npos) << r.error().display();
        EXPECT_FALSE(testkit::path_exists(out)) << c.name;
    }
}

}  // namespace
