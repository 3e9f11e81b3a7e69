// Glyph widths as poppler measures them: each word of a generated page starts and ends where the
// widths module's advances put it.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/redact/glyph_widths.hpp"
#include "pdf/redact/font.hpp"
#include "redact_layout_kit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using layout_kit::PageObject;

namespace {

std::string hex_bytes(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string to_unicode(std::string_view pairs, int count) {
    return testkit::stream_object(fmt::format(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Lmd-W def /CMapType 2 def\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n{} beginbfchar {} endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end",
        count, pairs));
}

const char* kDescriptor =
    "<< /Type /FontDescriptor /FontName /LmdW /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 "
    "/Descent -200 /CapHeight 700 /StemV 80 /MissingWidth 333 >>";

struct WidthCase {
    const char* name;
    std::vector<PageObject> fonts;  // F1 first
    const char* shown_hex;          // the string shown, in hex
    const char* spacing;            // text state operators before it
    TextSpacing state;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class GlyphWidthsAgree : public ::testing::TestWithParam<WidthCase> {};

TEST_P(GlyphWidthsAgree, WithPopplersWordBoxes) {
    const WidthCase& c = GetParam();
    testkit::TempDir dir;
    const std::string path = dir.file("w.pdf");
    testkit::write_file(path, layout_kit::one_page(fmt::format("BT /F1 20 Tf {} 100 700 Td <{}> Tj ET", c.spacing, c.shown_hex), c.fonts));

    QPDF q;
    q.processFile(path.c_str());
    QPDFObjectHandle font = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Resources").getKey("/Font").getKey("/F1");
    const std::string bytes = hex_bytes(c.shown_hex);
    const ShownText shown = codec_for_font(font)->decode(bytes);
    std::vector<std::pair<size_t, size_t>> codes;
    for (const ShownCode& sc : shown.codes) codes.emplace_back(sc.byte_begin, sc.byte_end);
    auto advances = glyph_widths_for_font(font)->advances(bytes, codes, c.state);
    ASSERT_TRUE(advances.has_value());

    // Word boxes from our advances: a word spans its glyphs, less the spacing after its last one.
    std::vector<std::pair<double, double>> ours;
    double x = 100;
    bool in_word = false;
    for (size_t i = 0; i < codes.size(); ++i) {
        const std::string_view text = std::string_view(shown.text).substr(shown.codes[i].text_begin, shown.codes[i].text_end - shown.codes[i].text_begin);
        const bool space = text == " ";
        if (!space && !in_word) ours.emplace_back(x, x);
        in_word = !space;
        x += (*advances)[i];
        if (!space) ours.back().second = x - c.state.char_spacing * c.state.horizontal_scale;
    }
    const auto words = layout_kit::words_of(path);
    ASSERT_EQ(words.size(), ours.size());
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_NEAR(words[i].x_min, ours[i].first, 0.05) << words[i].text;
        EXPECT_NEAR(words[i].x_max, ours[i].second, 0.05) << words[i].text;
    }
}

const TextSpacing kPlain{20, 0, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    Fonts, GlyphWidthsAgree,
    ::testing::Values(
        WidthCase{"WidthsFirstCharAndMissingWidth",
                  {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /LmdW /FirstChar 65 /LastChar 66 /Widths [700 450] "
                          "/FontDescriptor 5 0 R /Encoding /WinAnsiEncoding >>"},
                   {"", kDescriptor}},
                  "4142417A", "", kPlain},
        WidthCase{"HelveticaWithoutWidthsSpacedAndScaled",
                  {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}},
                  "57617665206120E9", "3 Tc 10 Tw 80 Tz", {20, 3, 10, 0.8}},
        WidthCase{"TimesBoldWithoutWidths",
                  {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>"}},
                  "436166E92C2057617665", "", kPlain},
        WidthCase{"CourierWithoutWidths", {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique >>"}},
                  "57617665", "", kPlain},
        WidthCase{"Type3ThroughItsMatrix",
                  {{"F1", "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 500] /FontMatrix [0.002 0 0 0.002 0 0] "
                          "/CharProcs << /a 5 0 R /b 5 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
                          "/FirstChar 97 /LastChar 98 /Widths [250 400] /Resources << >> >>"},
                   {"", testkit::stream_object("250 0 d0")}},
                  "61626162", "", kPlain},
        // The two-byte code 0020 is a space to readers but takes no word spacing.
        WidthCase{"CidWArraysRangesAndDefault",
                  {{"F1", "<< /Type /Font /Subtype /Type0 /BaseFont /LmdW /Encoding /Identity-H /DescendantFonts [5 0 R] "
                          "/ToUnicode 6 0 R >>"},
                   {"", "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /LmdW /CIDSystemInfo << /Registry (Adobe) "
                        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 800 /W [1 [600 700] 10 20 450] >>"},
                   {"", to_unicode("<0001> <0041> <0002> <0042> <000A> <0043> <0030> <0044> <0020> <0020>", 5)},
                   {"", kDescriptor}},
                  "00010002000A00200030", "10 Tw", {20, 0, 10, 1}},
        WidthCase{"CidThroughAnEmbeddedCMap",
                  {{"F1", "<< /Type /Font /Subtype /Type0 /BaseFont /LmdW /Encoding 8 0 R /DescendantFonts [5 0 R] "
                          "/ToUnicode 6 0 R >>"},
                   {"", "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /LmdW /CIDSystemInfo << /Registry (Adobe) "
                        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 500 /W [34 [900]] >>"},
                   {"", to_unicode("<41> <0041> <42> <0042>", 2)},
                   {"", kDescriptor},
                   {"", testkit::stream_object("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                               "/CMapName /Lmd-E def 1 begincodespacerange <00> <FF> endcodespacerange\n"
                                               "1 begincidrange <20> <7E> 1 endcidrange\nendcmap CMapName currentdict "
                                               "/CMap defineresource pop end end",
                                               "/Type /CMap /CMapName /Lmd-E /CIDSystemInfo << /Registry (Adobe) "
                                               "/Ordering (Identity) /Supplement 0 >>")}},
                  "414142", "", kPlain},
        WidthCase{"OurChineseFallbackFont",
                  {{"F1", "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UTF16-H "
                          "/DescendantFonts [5 0 R] >>"},
                   {"", "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry "
                        "(Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor 6 0 R /DW 1000 /W [1 95 500] >>"},
                   {"", "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 4 /FontBBox [-250 -143 1000 880] "
                        "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>"}},
                  "004100424E2D", "", kPlain},
        // A predefined CMap maps codes to CIDs as poppler's data gives it (A 34, あ 843, 中 2980).
        WidthCase{"PredefinedJapaneseCMap",
                  {{"F1", "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /UniJIS-UCS2-H "
                          "/DescendantFonts [5 0 R] >>"},
                   {"", "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry "
                        "(Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 6 0 R /DW 1000 "
                        "/W [34 [300] 843 [700] 2980 [850]] >>"},
                   {"", "<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 4 /FontBBox [0 -120 1000 880] "
                        "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 80 >>"}},
                  "004130424E2D0041", "", kPlain}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlyphWidths, TjNumbersAndUnknownFonts) {
    const TextSpacing s{12, 1, 0, 0.5};
    EXPECT_DOUBLE_EQ(tj_displacement(-1000, s), 6);
    EXPECT_DOUBLE_EQ(*tj_number_for(6, s), -1000);
    EXPECT_FALSE(tj_number_for(6, {0, 1, 0, 1}).has_value());
    // A font that names no metrics of its own gives no widths rather than a guess.
    QPDF q;
    q.emptyPDF();
    auto unknown = glyph_widths_for_font(QPDFObjectHandle::parse("<< /Type /Font /Subtype /TrueType /BaseFont /LmdNone >>"));
    EXPECT_FALSE(unknown->width("A").has_value());
    auto vertical = glyph_widths_for_font(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /Subtype /CIDFontType0 /DW 1000 >>] >>"));
    EXPECT_TRUE(vertical->vertical());
}

}  // namespace
