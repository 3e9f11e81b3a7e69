// Reading shown strings through their fonts, and writing text back in the fonts' codes.
#include <gtest/gtest.h>

#include <chrono>

#include <qpdf/QPDF.hh>

#include "pdf/redact/font.hpp"

using namespace lumadoc::pdf;

namespace {

// Prints each code as [bytes=text], so one comparison checks both the byte split and the text
// range. The bytes passed in must be the string that was decoded, since the offsets index into it.
std::string codes_text(const ShownText& s, std::string_view bytes) {
    std::string out;
    for (auto& c : s.codes)
        out += "[" + std::string(bytes.substr(c.byte_begin, c.byte_end - c.byte_begin)) + "=" +
               s.text.substr(c.text_begin, c.text_end - c.text_begin) + "]";
    return out;
}

TEST(RedactCMap, ParsesRangesCharsAndArrays) {
    // The hex string inside the % comment must not be read as a token, and the destinations cover
    // a single character, a surrogate pair, an array and a glyph name.
    CMapData m = parse_cmap(
        "%!PS comment <ff> \n/CIDInit /ProcSet findresource begin\n"
        "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
        "2 beginbfchar <41> <0041> <8001> <D83DDE00> endbfchar\n"
        "2 beginbfrange <30> <32> <0660> <9000> <9002> [<4E00> <4E8C> <0066006C>] endbfrange\n"
        "1 beginbfchar <42> /f_i endbfchar endcmap");
    ASSERT_EQ(m.codespace.size(), 2u);
    // The length is given because the bound holds a zero byte, which would end a plain literal
    // early.
    EXPECT_EQ(m.codespace[1].lo, std::string("\x80\x00", 2));
    EXPECT_EQ(m.to_text.at("A"), "A");
    EXPECT_EQ(m.to_text.at("\x80\x01"), "\U0001F600");
    // A range with one destination counts upward: code 32 is two past 30, so 0660 becomes 0662.
    EXPECT_EQ(m.to_text.at("2"), "\u0662");
    // With an array, each code takes the element at its own offset: 9001 is one past 9000 and gets
    // the second, 4E8C.
    EXPECT_EQ(m.to_text.at(std::string("\x90\x01", 2)), "\u4E8C");
    EXPECT_EQ(m.to_text.at(std::string("\x90\x02", 2)), "fl");
    EXPECT_EQ(m.to_text.at("B"), "fi");
}

TEST(RedactCMap, HostileRangesStayBounded) {
    auto start = std::chrono::steady_clock::now();
    std::string cmap;
    // Each range spans 2^32 codes, so expanding them in full would never finish.
    for (int i = 0; i < 5000; ++i) cmap += "1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange\n";
    CMapData m = parse_cmap(cmap + "1 beginbfrange <0000> <FFFF");  // cut short
    EXPECT_LE(m.to_text.size(), 65536u);
    // The size limit alone would not catch this: the ranges repeat the same keys, so the map could
    // stay small while the work grows with every range.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RedactGlyphNames, KnownFormsAndUnknown) {
    EXPECT_EQ(glyph_name_text("/eacute"), "é");
    // The uni form takes four hex digits per character, here 4E2D and 6587.
    EXPECT_EQ(glyph_name_text("uni4E2D6587"), "中文");
    EXPECT_EQ(glyph_name_text("u1F600"), "\U0001F600");
    EXPECT_EQ(glyph_name_text("f_i"), "fi");
    EXPECT_EQ(glyph_name_text("A.sc"), "A");
    EXPECT_EQ(glyph_name_text("g123"), "");
    // D800 is half of a surrogate pair and no character by itself, so the name gives no text.
    EXPECT_EQ(glyph_name_text("uniD800"), "");
}

class FontCodecs : public ::testing::Test {
protected:
    void SetUp() override { q.emptyPDF(); }
    // The dictionary is parsed from text, which cannot hold a stream; streams are made through q
    // and attached by key.
    QPDFObjectHandle font(const std::string& dict, const std::string& to_unicode = "") {
        QPDFObjectHandle f = QPDFObjectHandle::parse(dict);
        if (!to_unicode.empty()) f.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&q, to_unicode));
        return q.makeIndirectObject(f);
    }
    QPDF q;
};

TEST_F(FontCodecs, CompositeSplitsByCodeSpace) {
    QPDFObjectHandle enc = QPDFObjectHandle::newStream(
        &q, "begincmap 2 begincodespacerange <00> <7F> <8140> <FEFE> endcodespacerange endcmap");
    // This map declares no code space, so the byte split has to come from /Encoding.
    QPDFObjectHandle f = font("<< /Type /Font /Subtype /Type0 /BaseFont /X >>",
                              "1 beginbfchar <8141> <4E2D> endbfchar 1 beginbfrange <30> <39> <0030> endbfrange");
    f.replaceKey("/Encoding", enc);
    auto codec = codec_for_font(f);
    // 81 opens the two-byte range, so the 41 after it belongs to that code and is not read as A.
    // The literal is split to keep the 2 out of the hex escape.
    std::string bytes = "1\x81\x41" "2";
    ShownText s = codec->decode(bytes);
    EXPECT_EQ(s.text, "1中2");
    EXPECT_EQ(codes_text(s, bytes), "[1=1][\x81\x41=中][2=2]");
    EXPECT_EQ(codec->encode("中1", s), std::optional<std::string>("\x81\x41" "1"));
    EXPECT_EQ(codec->encode("X", s), std::nullopt);
}

TEST_F(FontCodecs, EmbeddedSubsetDrawsOnlyItsOwnCodes) {
    // Differences name codes 65 and 66; WinAnsi would give any ASCII code, but the subset has only these.
    std::string dict =
        "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Foo /FirstChar 65 /LastChar 67 /Widths [500 500 0] "
        "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /A /B] >> "
        "/FontDescriptor << /FontName /ABCDEF+Foo /FontFile3 null >> >>";
    QPDFObjectHandle f = font(dict);
    f.getKey("/FontDescriptor").replaceKey("/FontFile3", QPDFObjectHandle::newStream(&q, "x"));
    auto codec = codec_for_font(f);
    ShownText s = codec->decode("ABC");
    // Reading is wider than drawing: C is read through WinAnsi although the subset has no glyph
    // for it.
    EXPECT_EQ(s.text, "ABC");
    EXPECT_EQ(codec->encode("BA", s), std::optional<std::string>("BA"));
    EXPECT_EQ(codec->encode("C", s), std::nullopt);
    // A Type 1 subset that lists its glyphs draws only those, whatever its widths say.
    QPDFObjectHandle listed = font("<< /Type /Font /Subtype /Type1 /BaseFont /Foo /FirstChar 32 /LastChar 126 "
                                   "/Encoding /WinAnsiEncoding /FontDescriptor << /CharSet (/A/bracketleft /B) >> >>");
    listed.getKey("/FontDescriptor").replaceKey("/FontFile", QPDFObjectHandle::newStream(&q, "x"));
    auto lc = codec_for_font(listed);
    ShownText ls = lc->decode("AB");
    // The bracket is accepted though the decoded string never shows it, because /CharSet lists
    // bracketleft.
    EXPECT_EQ(lc->encode("[AB", ls), std::optional<std::string>("[AB"));
    EXPECT_EQ(lc->encode("C", ls), std::nullopt);
    // The same font without a program of its own draws every code of its encoding.
    QPDFObjectHandle plain = font("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << "
                                  "/Differences [1 /one /zero] >> >>");
    auto pc = codec_for_font(plain);
    ShownText ps = pc->decode("\x01\x02\x01");
    EXPECT_EQ(ps.text, "101");
    // The 1 becomes code 01 from the Differences, while the other characters keep their ASCII
    // codes.
    EXPECT_EQ(pc->encode("1 [x]", ps), std::optional<std::string>("\x01 [x]"));
}

TEST_F(FontCodecs, ProgramsWeCannotReadDrawOnlyWhatTheWidthsShow) {
    // A compact or TrueType program with its own encoding: its bytes are read plainly, but a code
    // without a width has no glyph to draw.
    QPDFObjectHandle cff = font("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Foo /FirstChar 65 /LastChar 67 "
                                "/Widths [0 500 500] /FontDescriptor << /FontName /ABCDEF+Foo >> >>");
    cff.getKey("/FontDescriptor").replaceKey("/FontFile3", QPDFObjectHandle::newStream(&q, "x"));
    auto codec = codec_for_font(cff);
    ShownText s = codec->decode("BC");
    EXPECT_EQ(s.text, "BC");
    EXPECT_EQ(codec->encode("CB", s), std::optional<std::string>("CB"));
    // A has width 0 and D lies past /LastChar; BAC shows that one undrawable character refuses the
    // whole text.
    for (const char* missing : {"A", "BAC", "D"}) EXPECT_EQ(codec->encode(missing, s), std::nullopt) << missing;
    // A subset that tells nothing of its glyphs may lack any of them.
    QPDFObjectHandle bare = font("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Bar "
                                 "/FontDescriptor << /FontName /ABCDEF+Bar >> >>");
    bare.getKey("/FontDescriptor").replaceKey("/FontFile2", QPDFObjectHandle::newStream(&q, "x"));
    auto bc = codec_for_font(bare);
    // Even the letter the string already shows is refused, as neither widths nor a glyph list
    // vouch for it.
    EXPECT_EQ(bc->encode("B", bc->decode("B")), std::nullopt);
}

TEST(PlainCodec, KeepsEveryByteAsACode) {
    const FontCodec& c = plain_string_codec();
    const char raw[] = "\xFE\xFF\x00\x41\xD8\x3D\xDE\x00\xDC\x00\x42";
    // Subtracting one drops only the terminator; measuring to the first zero byte would stop after
    // the mark.
    std::string utf16(raw, sizeof raw - 1);
    ShownText s = c.decode(utf16);
    EXPECT_EQ(s.text, "A\U0001F600\uFFFD");
    size_t bytes = 0;
    for (auto& code : s.codes) bytes += code.byte_end - code.byte_begin;
    EXPECT_EQ(bytes, utf16.size());  // the mark, the lone surrogate and the odd last byte are kept
    // The new text follows the form of the string it goes into: two bytes here, with no second
    // mark, and the single byte E9 for the string without a mark below.
    EXPECT_EQ(c.encode("é", s), std::optional<std::string>(std::string("\x00\xE9", 2)));

    ShownText pdfdoc = c.decode("Caf\xE9");
    EXPECT_EQ(pdfdoc.text, "Café");
    EXPECT_EQ(c.encode("é", pdfdoc), std::optional<std::string>("\xE9"));
    EXPECT_EQ(c.encode("中", pdfdoc), std::nullopt);
}

}  // namespace
