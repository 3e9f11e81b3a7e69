// Redaction of documents: text in the fonts' own codes, the information dictionary, the report,
// and the check that refuses to write a result that still shows the data.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include <fmt/format.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/redact/cff_encoding.hpp"
#include "pdf/inspect.hpp"
#include "pdf/redact.hpp"
#include "pdf/watermark.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;

namespace {

RedactionOptions all_categories(std::vector<std::string> keywords = {}) {
    RedactionOptions o;
    o.redact_id_card = o.redact_bank_card = o.redact_phone = o.redact_email = true;
    o.custom_keywords = std::move(keywords);
    return o;
}

std::string stream_obj(std::string_view data, std::string_view extra = "") {
    return fmt::format("<< /Length {} {} >>\nstream\n{}\nendstream", data.size() + 1, extra, data);
}

// One page with the given content; objects are numbered from 5 in order, and those given a
// name are the page's fonts under that name.
using NamedObjects = std::vector<std::pair<std::string, std::string>>;

std::string page_doc(const std::string& content, const NamedObjects& objects, std::string_view resources_extra = "",
                     std::string_view trailer_extra = "", std::string_view page_extra = "") {
    std::string font_dict;
    for (size_t i = 0; i < objects.size(); ++i)
        if (!objects[i].first.empty()) font_dict += fmt::format("/{} {} 0 R ", objects[i].first, 5 + i);
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << {} >> {} >> "
                    "/Contents 4 0 R {} >>",
                    font_dict, resources_extra, page_extra),
        stream_obj(content)};
    for (auto& o : objects) objs.push_back(o.second);
    return testkit::build_pdf(objs, trailer_extra);
}

std::string pdftotext(const std::string& path, int page = 0) {
    std::string range = page ? fmt::format("-f {0} -l {0} ", page) : "";
    auto r = testkit::run_command("pdftotext -enc UTF-8 " + range + testkit::shell_quote(path) + " - 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    return r.output;
}

bool qpdf_check(const std::string& path) {
    return testkit::run_command("qpdf --check " + testkit::shell_quote(path) + " >/dev/null 2>&1").status == 0;
}

// The joined content of each page of a file.
std::vector<std::string> page_contents(const std::string& path) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(path.c_str());
    std::vector<std::string> out;
    for (auto& p : QPDFPageDocumentHelper(q).getAllPages()) {
        Pl_Buffer buf("content");
        p.pipeContents(&buf);
        auto b = buf.getBufferSharedPointer();
        out.emplace_back(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    }
    return out;
}

const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A hand-written CID font under Identity-H whose codes mean nothing without its ToUnicode map;
// `more` adds "<code> <text>" pairs to the map.
NamedObjects identity_font_objects(int first_obj, std::string_view more = "", int more_count = 0) {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CMapName /Lmd-Test def /CMapType 2 def\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "4 beginbfchar <0001> <7535> <0002> <8BDD> <0007> <5F20> <0008> <4E09> endbfchar\n"
        "1 beginbfrange <0010> <0019> <0030> endbfrange\n" +
        (more.empty() ? std::string() : fmt::format("{} beginbfchar {} endbfchar\n", more_count, more)) +
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    return {
        {"F2", fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /LmdTestCJK /Encoding /Identity-H "
                           "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                           first_obj + 1, first_obj + 2)},
        {"", fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /LmdTestCJK /CIDSystemInfo << /Registry "
                         "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor {} 0 R /DW 1000 >>",
                         first_obj + 3)},
        {"", stream_obj(cmap)},
        {"", "<< /Type /FontDescriptor /FontName /LmdTestCJK /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 "
             "/Ascent 880 /Descent -120 /CapHeight 880 /StemV 80 >>"},
    };
}

// Codes of the font above: 电 0001, 话 0002, 张 0007, 三 0008, digits 0010..0019.
std::string identity_hex(std::string_view text) {
    std::string out;
    for (char c : text) out += fmt::format("{:04X}", 0x10 + (c - '0'));
    return out;
}

// The Chinese font the stamping operations refer to: no program and no ToUnicode map, UTF-16 codes.
NamedObjects stsong_font_objects(int first_obj) {
    return {
        {"F3", fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UTF16-H "
                           "/DescendantFonts [{} 0 R] >>",
                           first_obj + 1)},
        {"", fmt::format("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry "
                         "(Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor {} 0 R /DW 1000 /W [1 95 500] >>",
                         first_obj + 2)},
        {"", "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 4 /FontBBox [-250 -143 1000 880] "
             "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>"},
    };
}

// ---- a Type 1 subset, as TeX and PostScript producers embed one --------------------------------

std::string standard_name(char c) {
    static const char* const digits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    static const std::map<char, std::string> named{{' ', "space"}, {'[', "bracketleft"}, {']', "bracketright"},
                                                   {':', "colon"}, {'.', "period"}, {'@', "at"}};
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return "/" + std::string(1, c);
    if (c >= '0' && c <= '9') return "/" + std::string(digits[c - '0']);
    return "/" + named.at(c);
}

void charstring_number(std::string& out, int v) {
    if (v >= -107 && v <= 107) {
        out.push_back(static_cast<char>(v + 139));
    } else if (v >= 108 && v <= 1131) {
        out.push_back(static_cast<char>(247 + (v - 108) / 256));
        out.push_back(static_cast<char>((v - 108) % 256));
    } else {
        out.push_back(static_cast<char>(251 + (-v - 108) / 256));
        out.push_back(static_cast<char>((-v - 108) % 256));
    }
}

std::string type1_encrypt(std::string_view plain, uint16_t r) {
    std::string out;
    for (char ch : plain) {
        uint8_t c = uint8_t(ch) ^ uint8_t(r >> 8);
        out.push_back(static_cast<char>(c));
        r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    }
    return out;
}

// A box-shaped glyph 500 units wide.
std::string box_charstring() {
    std::string cs(4, '\0');  // lenIV
    for (int v : {0, 500}) charstring_number(cs, v);
    cs.push_back(13);  // hsbw
    for (int v : {50, 0}) charstring_number(cs, v);
    cs.push_back(21);  // rmoveto
    for (auto [dx, dy] : {std::pair{400, 0}, {0, 700}, {-400, 0}}) {
        charstring_number(cs, dx);
        charstring_number(cs, dy);
        cs.push_back(5);  // rlineto
    }
    cs.push_back(9);   // closepath
    cs.push_back(14);  // endchar
    return type1_encrypt(cs, 4330);
}

// The program of a subset that holds the glyphs of the given ASCII characters only, with its
// built-in encoding naming just those; the stream object's extra keys give Length1..3. A cut
// program ends inside its glyph list, right after a charstring's operator.
std::string type1_subset_object(std::string_view name, std::string_view chars, bool cut = false) {
    std::string clear = fmt::format(
        "%!PS-AdobeFont-1.0: {0} 001.000\n12 dict begin\n/FontType 1 def\n/FontName /{0} def\n/PaintType 0 def\n"
        "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {{0 0 1000 1000}} readonly def\n"
        "/Encoding 256 array\n0 1 255 {{1 index exch /.notdef put}} for\n",
        name);
    std::string priv =
        "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
        "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/BlueValues [] def\n"
        "/MinFeature{16 16}def\n/password 5839 def\n";
    const std::string glyph = box_charstring();
    std::string strings;
    std::set<std::string> names{"/.notdef"};
    for (char c : chars) {
        std::string n = standard_name(c);
        if (!names.insert(n).second) continue;
        clear += fmt::format("dup {} {} put\n", int(c), n);
    }
    for (const auto& n : names) strings += fmt::format("{} {} RD {} ND\n", n, glyph.size(), glyph);
    clear += "readonly def\ncurrentdict end\ncurrentfile eexec\n";
    priv += fmt::format("2 index /CharStrings {} dict dup begin\n{}end\nend\nreadonly put\nnoaccess put\n"
                        "dup/FontName get exch definefont pop\nmark currentfile closefile\n",
                        names.size(), strings);
    if (cut) priv = priv.substr(0, priv.find("/CharStrings")) + "/CharStrings 1 dict dup begin\n/.notdef 0 RD";
    std::string encrypted = type1_encrypt(std::string(4, '\0') + priv, 55665);
    std::string trailer;  // a cut program ends with its encrypted part
    if (!cut) {
        trailer = std::string(8, '\n');
        for (int i = 0; i < 8; ++i) trailer += std::string(64, '0') + "\n";
        trailer += "cleartomark\n";
    }
    return stream_obj(clear + encrypted + trailer,
                      fmt::format("/Length1 {} /Length2 {} /Length3 {}", clear.size(), encrypted.size(), trailer.size()));
}

struct FontCase {
    const char* name;
    std::string pdf;
    RedactionOptions options;
    std::string replacement;
    std::vector<std::string> shown;   // must be in the output's text
    std::vector<std::string> gone;    // in the input's text, not in the output's
    RedactHits hits;
    std::vector<std::string> absent = {};  // not in the output's text
    std::vector<std::string> fonts = {};   // pdffonts lists them for the output
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class RedactFonts : public ::testing::TestWithParam<FontCase> {};

TEST_P(RedactFonts, DataLeavesTheTextTheViewerShows) {
    const FontCase& c = GetParam();
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, c.pdf);
    for (const auto& g : c.gone) ASSERT_NE(pdftotext(in).find(g), std::string::npos) << "fixture lacks " << g;
    RedactionOptions o = c.options;
    o.replacement = c.replacement;
    auto r = redact_pii(in, o, out);
    ASSERT_TRUE(r) << r.error().display();
    std::string text = pdftotext(out);
    for (const auto& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << s << " missing from: " << text;
    for (const auto& g : c.gone) EXPECT_EQ(text.find(g), std::string::npos) << g << " still in: " << text;
    for (const auto& g : c.absent) EXPECT_EQ(text.find(g), std::string::npos) << g << " drawn in: " << text;
    RedactHits got;
    for (auto& cat : r->categories) got[cat.category] = cat.hits;
    EXPECT_EQ(got, c.hits);
    EXPECT_EQ(r->pages_affected, 1u);
    EXPECT_TRUE(qpdf_check(out));
    if (!c.fonts.empty()) {
        auto listed = testkit::run_command("pdffonts " + testkit::shell_quote(out) + " 2>/dev/null");
        for (const auto& f : c.fonts) EXPECT_NE(listed.output.find(f), std::string::npos) << f << " not in: " << listed.output;
    }
}

// The text of the subset fixtures; the subset has no A.
const char* kSubsetText = "DIRECT tel 13800138000 [ref]";

// A subset of the text's characters, with every width of the full font from 32 to 125 (TeX does
// so) unless zero_unused: then the codes it does not hold have none (PostScript producers).
NamedObjects subset_font_objects(bool charset, bool program, bool zero_unused, std::string_view encoding = "",
                                 bool cut_program = false) {
    std::string widths, names;
    for (int c = 32; c <= 125; ++c)
        widths += std::string(c > 32 ? " " : "") + (zero_unused && !std::strchr(kSubsetText, c) ? "0" : "500");
    std::set<std::string> seen;
    for (const char* p = kSubsetText; *p; ++p)
        if (seen.insert(standard_name(*p)).second) names += standard_name(*p);
    return {
        {"F1", fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /LMDAAA+LmdSans /FirstChar 32 /LastChar 125 "
                           "/Widths [{}] {} /FontDescriptor 6 0 R >>",
                           widths, encoding)},
        {"", fmt::format("<< /Type /FontDescriptor /FontName /LMDAAA+LmdSans /Flags 4 /FontBBox [0 0 1000 1000] "
                         "/ItalicAngle 0 /Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 {} {} >>",
                         charset ? "/CharSet (" + names + ")" : "", program ? "/FontFile 7 0 R" : "")},
        {"", type1_subset_object("LMDAAA+LmdSans", kSubsetText, cut_program)},
    };
}

std::string subset_doc(const NamedObjects& font) {
    return page_doc(fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", kSubsetText), font);
}

INSTANTIATE_TEST_SUITE_P(
    Subsets, RedactFonts,
    ::testing::Values(
        // A replacement with a letter the subset lacks is shown in Helvetica, at the size in force.
        FontCase{"Type1SubsetWithCharSet", subset_doc(subset_font_objects(true, true, false)), all_categories(), "",
                 {"DIRECT tel [REDACTED]", "[ref]"}, {"13800138000"}, {{"phone", 1}}, {}, {"Helvetica"}},
        // A program cut short tells nothing; the subset's list still does.
        FontCase{"ProgramCutShort", subset_doc(subset_font_objects(true, true, false, "", true)), all_categories(), "",
                 {"DIRECT tel [REDACTED]", "[ref]"}, {"13800138000"}, {{"phone", 1}}, {}, {"Helvetica"}},
        FontCase{"Type1SubsetProgramOnly", subset_doc(subset_font_objects(false, true, false)), all_categories(), "",
                 {"DIRECT tel [REDACTED]", "[ref]"}, {"13800138000"}, {{"phone", 1}}, {}, {"Helvetica"}},
        // The subset's list and its zero widths tell the same where the program is no longer in the file.
        FontCase{"SubsetListWithoutProgram",
                 subset_doc(subset_font_objects(true, false, false, "/Encoding /WinAnsiEncoding")), all_categories(), "",
                 {"DIRECT tel [REDACTED]", "[ref]"}, {"13800138000"}, {{"phone", 1}}, {}, {"Helvetica"}},
        FontCase{"ZeroWidthsWithoutProgram",
                 subset_doc(subset_font_objects(false, false, true, "/Encoding /WinAnsiEncoding")), all_categories(), "",
                 {"DIRECT tel [REDACTED]", "[ref]"}, {"13800138000"}, {{"phone", 1}}, {}, {"Helvetica"}},
        // In a TJ array the array ends before the replacement and goes on after it, positions kept.
        FontCase{"SubsetInsideTJ",
                 page_doc("BT /F1 12 Tf 72 720 Td [(DIRECT tel 138)-20(00138000)-30( [ref])] TJ ET",
                          subset_font_objects(true, true, false)),
                 all_categories(), "", {"DIRECT tel [REDACTED]", "[ref]"}, {"13800138000"}, {{"phone", 1}}, {},
                 {"Helvetica"}},
        // The quote operators move to the next line first; what follows the replacement is shown after it.
        FontCase{"SubsetQuoteOperator",
                 page_doc("BT /F1 12 Tf 14 TL 72 720 Td (DIRECT) Tj 0 0 (tel 13800138000 [ref]) \" ET",
                          subset_font_objects(true, true, false)),
                 all_categories(), "", {"DIRECT", "tel [REDACTED]", "[ref]"}, {"13800138000"}, {{"phone", 1}}, {},
                 {"Helvetica"}},
        // A name the page already uses is never taken over: its font keeps drawing what it drew.
        FontCase{"FallbackNameInUse",
                 page_doc("BT /F1 12 Tf 72 720 Td (DIRECT tel 13800138000) Tj /F_LMDRED 12 Tf 0 -20 Td (kept) Tj ET",
                          [] {
                              NamedObjects o = subset_font_objects(true, true, false);
                              o.push_back({"F_LMDRED", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier "
                                                       "/Encoding /WinAnsiEncoding >>"});
                              return o;
                          }()),
                 all_categories(), "", {"DIRECT tel [REDACTED]", "kept"}, {"13800138000"}, {{"phone", 1}}, {},
                 {"Helvetica", "Courier"}},
        // A replacement made of glyphs the subset holds is drawn; the rest of the number's room stays
        // open before "[ref]".
        FontCase{"ReplacementTheSubsetHolds", subset_doc(subset_font_objects(true, true, false)), all_categories(),
                 "CREDIT", {"DIRECT tel CREDIT", "[ref]"}, {"13800138000"}, {{"phone", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Documents, RedactFonts,
    ::testing::Values(
        // The byte E9 is é under WinAnsi: it stays that byte, never re-encoded as UTF-8.
        FontCase{"WinAnsi",
                 page_doc("BT /F1 12 Tf 72 720 Td (Caf\\351 tel 13800138000) Tj ET", {{"F1", kHelvetica}}),
                 all_categories(), "", {"Café tel [REDACTED]"}, {"13800138000"}, {{"phone", 1}}},
        // Codes 1..4 draw 1, 3, 8, 0 only through the Differences; the replacement uses the base encoding.
        FontCase{"Differences",
                 page_doc("BT /F1 12 Tf 72 720 Td (tel \\001\\002\\003\\004\\004\\001\\002\\003\\004\\004\\004) Tj ET",
                              {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                                      "/Differences [1 /one /three /eight /zero] >> >>"}}),
                 all_categories(), "", {"tel [REDACTED]"}, {"13800138000"}, {{"phone", 1}}},
        // A replacement the font cannot draw is shown in the Chinese standard font.
        FontCase{"UndrawableReplacementInChineseFont",
                 page_doc("BT /F1 12 Tf 72 720 Td (tel 13800138000 end) Tj ET", {{"F1", kHelvetica}}),
                 all_categories(), "已删除", {"tel 已删除", "end"}, {"13800138000"}, {{"phone", 1}}, {},
                 {"STSong-Light"}},
        FontCase{"IdentityHWithToUnicode",
                 page_doc("BT /F2 12 Tf 72 720 Td <00010002" + identity_hex("13800138000") + "> Tj 0 -20 Td [<0007> -200 <0008>] TJ ET",
                          identity_font_objects(5)),
                 all_categories({"张三"}), "", {"电话"}, {"13800138000", "张三"}, {{"custom", 1}, {"phone", 1}}},
        // A replacement made of characters the font has is drawn in the font's own codes.
        FontCase{"IdentityHReplacementInFontCodes",
                 page_doc("BT /F2 12 Tf 72 720 Td <00010002" + identity_hex("13800138000") + "> Tj ET", identity_font_objects(5)),
                 all_categories(), "电话", {"电话电话"}, {"13800138000"}, {{"phone", 1}}},
        // The font of each string is the one current where it is shown: q and Q save and restore it.
        FontCase{"FontRestoredByQ",
                 page_doc("BT /F2 12 Tf ET q BT /F1 12 Tf 72 720 Td (a 13900139000) Tj ET Q "
                          "BT 72 700 Td <" + identity_hex("13800138000") + "> Tj ET",
                          [] {
                              NamedObjects o{{"F1", kHelvetica}};
                              for (auto& f : identity_font_objects(6)) o.push_back(f);
                              return o;
                          }()),
                 all_categories(), "", {"a [REDACTED]"}, {"13900139000", "13800138000"}, {{"phone", 2}}},
        FontCase{"STSongUtf16",
                 page_doc("BT /F3 12 Tf 72 720 Td <75358BDD003100330038003000300031003300380030003000300020004D0061"
                          "0069006C003A00200061004000620063002E0063006E> Tj ET",
                          stsong_font_objects(5)),
                 all_categories(), "", {"电话[REDACTED]", "[REDACTED]"}, {"13800138000", "a@bc.cn"},
                 {{"email", 1}, {"phone", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One glyph per string with the word gaps as TJ numbers, as some producers write every line.
// Ligature glyphs stand for their letters, as text readers extract them.
const char* kLigatureFont =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
    "/Differences [1 /fi /ffi /fl /uniFB03] >> >>";

INSTANTIATE_TEST_SUITE_P(
    Ligatures, RedactFonts,
    ::testing::Values(
        FontCase{"GlyphNamesInDifferences",
                 page_doc("BT /F1 12 Tf 72 720 Td (\\001rst o\\002ce \\003at) Tj ET", {{"F1", kLigatureFont}}),
                 all_categories({"first", "office"}), "", {"[REDACTED] [REDACTED] flat"}, {"first", "office"},
                 {{"custom", 2}}},
        // A match over part of a ligature takes the whole glyph.
        FontCase{"MatchOverPartOfALigature",
                 page_doc("BT /F1 12 Tf 72 720 Td (o\\002ce \\001rst) Tj ET", {{"F1", kLigatureFont}}),
                 all_categories({"fice", "irs"}), "", {"o[REDACTED] [REDACTED]t"}, {"office", "first"},
                 {{"custom", 2}}},
        // StandardEncoding, which a font without an encoding uses, has fi at 0xAE.
        FontCase{"StandardEncoding",
                 page_doc("BT /F1 12 Tf 72 720 Td (the \\256rst) Tj ET",
                          {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}),
                 all_categories({"first"}), "", {"the [REDACTED]"}, {"first"}, {{"custom", 1}}},
        // A glyph named for the ligature's code point, and a ToUnicode map to one, are read as U+FB03
        // but stand for "ffi" all the same.
        FontCase{"LigatureCodePointName",
                 page_doc("BT /F1 12 Tf 72 720 Td (o\\004ce) Tj ET", {{"F1", kLigatureFont}}),
                 all_categories({"office"}), "", {"[REDACTED]"}, {"o\uFB03ce"}, {{"custom", 1}}},
        FontCase{"IdentityHToUnicodeLigature",
                 page_doc("BT /F2 12 Tf 72 720 Td <00010002000300040005> Tj ET",
                          identity_font_objects(5, "<0003> <FB03> <0004> <0063> <0005> <0065>", 3)),
                 all_categories({"话ffice"}), "", {"电[REDACTED]"}, {"电话\uFB03ce"}, {{"custom", 1}}},
        // A ToUnicode map giving one code several letters.
        FontCase{"TrueTypeToUnicodeLetters",
                 page_doc("BT /F1 12 Tf 72 720 Td (o\\001ce) Tj ET",
                          {{"F1", "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding "
                                  "/ToUnicode 6 0 R >>"},
                           {"", stream_obj("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                           "1 begincodespacerange <00> <FF> endcodespacerange "
                                           "1 beginbfchar <01> <006600660069> endbfchar endcmap end end")}}),
                 all_categories({"office"}), "", {"[REDACTED]"}, {"office"}, {{"custom", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Text readers join a line ending in "-" to the next line below it, the hyphen dropped: "fig-"
// over "ure" reads "figure", so the match takes both lines' text.
std::string two_lines(const std::string& first, const std::string& between, const std::string& second,
                      const NamedObjects& fonts = {{"F1", kHelvetica}}) {
    return page_doc("BT /F1 12 Tf 14 TL 72 720 Td " + first + " " + between + " " + second + " ET", fonts);
}

// A Type 3 font (objects 5 to 7) whose glyphs, all one square, have the given codes and names.
NamedObjects type3_font_objects(const std::vector<std::pair<int, std::string>>& glyphs) {
    std::string differences, procs, widths;
    int first = 255, last = 0;
    for (const auto& [code, name] : glyphs) {
        differences += fmt::format(" {} /{}", code, name);
        procs += fmt::format("/{} 7 0 R ", name);
        first = std::min(first, code);
        last = std::max(last, code);
    }
    for (int c = first; c <= last; ++c) widths += " 600";
    return {{"F1", fmt::format("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                               "/CharProcs 6 0 R /Encoding << /Type /Encoding /Differences [{}] >> /FirstChar {} "
                               "/LastChar {} /Widths [{}] /Resources << >> >>",
                               differences, first, last, widths)},
            {"", "<< " + procs + ">>"},
            {"", stream_obj("600 0 0 0 500 500 d1 0 0 500 500 re f")}};
}

// ---- a bare CFF program, as Ghostscript embeds one (FontFile3 /Type1C) ------------------------

std::string cff_index(const std::vector<std::string>& items) {
    std::string out{char(items.size() >> 8), char(items.size() & 0xFF)};
    if (items.empty()) return out;
    out.push_back(2);  // offset size
    size_t at = 1;
    auto put = [&](size_t v) { out += {char(v >> 8), char(v & 0xFF)}; };
    put(at);
    for (const auto& i : items) put(at += i.size());
    for (const auto& i : items) out += i;
    return out;
}

std::string cff_int(uint32_t v) { return {char(29), char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A program of glyphs with the given string ids (after .notdef), its charset in format 0, and
// `encoding` as the bytes of its custom encoding (none: StandardEncoding); `strings` are the names
// of string ids 391 on. Its glyphs draw nothing.
std::string cff_program(const std::vector<uint16_t>& sids, const std::string& encoding,
                        const std::vector<std::string>& strings = {}) {
    const std::string head = std::string{1, 0, 4, 2} + cff_index({"LmdCff"});
    std::string charstrings = cff_index(std::vector<std::string>(sids.size() + 1, "\x0e"));  // endchar
    std::string charset{0};
    for (uint16_t sid : sids) charset += {char(sid >> 8), char(sid & 0xFF)};
    const size_t top_size = 2 + 1 + 4 + 4 * 6 + 5;  // the Top DICT INDEX of four int operands and Private
    const std::string middle = cff_index(strings) + cff_index({});
    const size_t at_charstrings = head.size() + top_size + middle.size();
    const size_t at_charset = at_charstrings + charstrings.size();
    const size_t at_encoding = at_charset + charset.size();
    std::string top = cff_int(at_charset) + char(15) + cff_int(encoding.empty() ? 0 : at_encoding) + char(16) +
                      cff_int(at_charstrings) + char(17) + cff_int(0) + cff_int(at_encoding + encoding.size()) +
                      char(18);
    const std::string out = head + cff_index({top}) + middle + charstrings + charset + encoding;
    EXPECT_EQ(cff_index({top}).size(), top_size);
    return out;
}

// A simple font (objects 5 to 7) drawn with the program, widths for codes 1 to 126.
NamedObjects cff_font_objects(const std::string& program, std::string_view extra = "",
                              std::string_view base_font = "LMDCFF+LmdSerif") {
    std::string widths;
    for (int c = 1; c <= 126; ++c) widths += " 500";
    return {{"F1", fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /FirstChar 1 /LastChar 126 /Widths [{}] {} "
                               "/FontDescriptor 6 0 R >>",
                               base_font, widths, extra)},
            {"", fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                             "/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile3 7 0 R >>",
                             base_font)},
            {"", stream_obj(program, "/Subtype /Type1C")}};
}

// String ids of the standard strings.
constexpr uint16_t kSidFi = 109;
constexpr uint16_t sid_of(char lower) { return uint16_t(66 + (lower - 'a')); }

// The program's own encoding holds where the font names none, as text readers read it.
INSTANTIATE_TEST_SUITE_P(
    CffBuiltInEncodings, RedactFonts,
    ::testing::Values(
        // Format 0 (a code per glyph) with a ligature; the replacement's letters are not in the program.
        FontCase{"CustomCodes",
                 page_doc("BT /F1 12 Tf 72 720 Td <01020304> Tj ET",
                          cff_font_objects(cff_program({kSidFi, sid_of('r'), sid_of('s'), sid_of('t')},
                                                       std::string{0, 4, 1, 2, 3, 4}))),
                 all_categories({"first"}), "", {"[REDACTED]"}, {"first"}, {{"custom", 1}}, {}, {"Helvetica"}},
        // Format 1 (ranges of codes) with a supplement giving a second code to a glyph, and a glyph
        // named in the program's own strings; the replacement is drawn with the program's glyphs.
        FontCase{"RangesAndSupplements",
                 page_doc("BT /F1 12 Tf 72 720 Td (BCZBD) Tj ET",
                          cff_font_objects(cff_program({sid_of('c'), sid_of('d'), sid_of('e'), 391},
                                                       std::string{char(0x81), 1, 0x41, 3, 1, 0x5A, 0, 70},
                                                       {"uni0073"}))),
                 all_categories({"deeds"}), "cede", {"cede"}, {"deeds"}, {{"custom", 1}}},
        FontCase{"StandardEncoding",
                 page_doc("BT /F1 12 Tf 72 720 Td (\\256rst) Tj ET",
                          cff_font_objects(cff_program({kSidFi, sid_of('r'), sid_of('s'), sid_of('t')}, ""))),
                 all_categories({"first"}), "", {"[REDACTED]"}, {"first"}, {{"custom", 1}}, {}, {"Helvetica"}},
        // The font's encoding holds, but the program lacks the replacement's glyphs.
        FontCase{"ProgramLacksTheReplacement",
                 page_doc("BT /F1 12 Tf 72 720 Td (dee) Tj ET",
                          cff_font_objects(cff_program({sid_of('d'), sid_of('e')}, std::string{0, 2, 'd', 'e'}),
                                           "/Encoding /WinAnsiEncoding", "LmdSerif")),
                 all_categories({"dee"}), "ace", {"ace"}, {"dee"}, {{"custom", 1}}, {}, {"Helvetica"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged program tells nothing: no cut of it is read, nor one naming a string it lacks.
TEST(CffEncoding, DamagedProgramsGiveNothing) {
    const std::string program = cff_program({sid_of('c'), sid_of('d'), 391}, std::string{char(0x81), 1, 0x41, 2, 1, 0x5A, 0, 70},
                                            {"lmdglyph"});
    auto full = read_cff_encoding(program);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->encoding['A'], "/c");
    EXPECT_EQ(full->encoding['C'], "/lmdglyph");
    EXPECT_EQ(full->encoding['Z'], "/e");
    EXPECT_EQ(full->glyphs, (std::set<std::string>{"/.notdef", "/c", "/d", "/lmdglyph"}));
    for (size_t n = 0; n < program.size(); ++n) EXPECT_FALSE(read_cff_encoding(program.substr(0, n))) << "cut at " << n;
    EXPECT_FALSE(read_cff_encoding(cff_program({sid_of('c'), 392}, std::string{0, 1, 0x41}, {"lmdglyph"})));
}

// Glyph names text readers do not know are read as they read them.
INSTANTIATE_TEST_SUITE_P(
    UnknownGlyphNames, RedactFonts,
    ::testing::Values(
        // Every name a number behind a letter (fonts made from bitmaps): the numbers are the letters.
        FontCase{"Type3NumericNames",
                 page_doc("BT /F1 12 Tf 72 720 Td <0102030405> Tj ET",
                          type3_font_objects({{1, "a70"}, {2, "a105"}, {3, "a108"}, {4, "a101"}, {5, "g115"}})),
                 all_categories({"Files"}), "", {"[REDACTED]"}, {"Files"}, {{"custom", 1}}, {}, {"Helvetica"}},
        // Not every name numeric (a .notdef among them): each code stands for itself. What such a
        // glyph looks like is a guess, so the replacement is not drawn with it, though the font has
        // its letters.
        FontCase{"Type3CodesStandForThemselves",
                 page_doc("BT /F1 12 Tf 72 720 Td (Files) Tj ET",
                          type3_font_objects({{'F', "a1"}, {'i', "a2"}, {'l', "a3"}, {'e', "a4"}, {'s', "a5"}, {'t', ".notdef"}})),
                 all_categories({"Files"}), "lie", {"lie"}, {"Files"}, {{"custom", 1}}, {}, {"Helvetica"}},
        FontCase{"Type1UnknownNames",
                 page_doc("BT /F1 12 Tf 72 720 Td <46696C6573> Tj ET",
                          {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences "
                                  "[70 /lmdF 105 /lmdi 108 /lmdl 101 /lmde 115 /lmds] >> >>"}}),
                 all_categories({"Files"}), "", {"[REDACTED]"}, {"Files"}, {{"custom", 1}}},
        // The names of TeX's math and symbol fonts that readers know stand for their characters
        // (dotlessj for the private-use one they give it), and the replacement may be drawn with
        // such a glyph.
        FontCase{"TypesetSymbolNames",
                 page_doc("BT /F1 12 Tf 72 720 Td <010203040506> Tj ET",
                          {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 1 /LastChar 6 /Widths "
                                  "[500 500 500 500 500 500] /Encoding << /Differences [1 /alpha /epsilon /asteriskmath "
                                  "/arrowdblright /equivalence /dotlessj] >> >>"}}),
                 all_categories({"αε∗⇒", "≡\uF6BE"}), "∗∗", {"∗∗"}, {"αε∗⇒", "≡\uF6BE"}, {{"custom", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    HyphenatedLineEnds, RedactFonts,
    ::testing::Values(
        FontCase{"TjAcrossTd", two_lines("(the fig-) Tj", "0 -14 Td", "(ure is here) Tj"), all_categories({"figure"}),
                 "", {"the [REDACTED]", "is here"}, {"figure"}, {{"custom", 1}}, {"ure", "-"}},
        // As TeX writes it: font, colour and numbers between the lines, the next line's start to the left.
        FontCase{"TJAcrossTdWithStateBetween",
                 two_lines("[(a)-333(\\(fig-)]TJ", "/F1 11 Tf 0 0 1 rg -30 -13.151 Td", "[(ure\\))-364(for)]TJ"),
                 all_categories({"figure"}), "", {"a ([REDACTED]", ") for"}, {"figure"}, {{"custom", 1}}, {"ure", "-"}},
        FontCase{"TStar", two_lines("(the fig-  ) Tj", "T*", "(ure is here) Tj"), all_categories({"figure"}), "",
                 {"the [REDACTED]", "is here"}, {"figure"}, {{"custom", 1}}, {"ure", "-"}},
        FontCase{"QuoteOperator", two_lines("(the fig-) Tj", "", "(ure is here) '"), all_categories({"figure"}), "",
                 {"the [REDACTED]", "is here"}, {"figure"}, {{"custom", 1}}, {"ure", "-"}},
        FontCase{"TmInANewTextObject", two_lines("1 0 0 1 72 720 Tm (the fig-) Tj", "ET BT /F1 12 Tf",
                                                 "1 0 0 1 72 706 Tm (ure is here) Tj"),
                 all_categories({"figure"}), "", {"the [REDACTED]", "is here"}, {"figure"}, {{"custom", 1}},
                 {"ure", "-"}},
        // Lines joined one after another, and data of the other categories across the break.
        FontCase{"ChainOfLinesAndPhone",
                 two_lines("(tel 138-) Tj 0 -14 Td (0013-) Tj", "0 -14 Td", "(8000 ok) Tj"), all_categories(), "",
                 {"tel [REDACTED]", "ok"}, {"13800138000"}, {{"phone", 1}}, {"138", "8000", "-"}},
        // A ligature glyph just before the hyphen is taken whole with the match.
        FontCase{"LigatureBeforeTheHyphen", two_lines("(o\\002-) Tj", "0 -14 Td", "(ce hours) Tj", {{"F1", kLigatureFont}}),
                 all_categories({"office"}), "", {"[REDACTED]", "hours"}, {"office"}, {{"custom", 1}}, {"ce", "-"}},
        // WinAnsi's 0xAD is read as the hyphen, in the middle of a line as at its end.
        FontCase{"WinAnsiHyphenCode", two_lines("(a well\\255known fig\\255) Tj", "0 -14 Td", "(ure) Tj"),
                 all_categories({"figure", "well-known"}), "", {"a [REDACTED] [REDACTED]"}, {"figure", "well-known"},
                 {{"custom", 2}}, {"ure"}},
        // A match that ends at the hyphen leaves the next line's letters, read on as before.
        FontCase{"MatchEndingAtTheHyphen", two_lines("(the fig-) Tj", "0 -14 Td", "(ure is here) Tj"),
                 all_categories({"fig"}), "", {"the [REDACTED]ure is here"}, {"fig"}, {{"custom", 1}}},
        // The replacement, undrawable in the page's font, lands in the held-back line.
        FontCase{"UndrawableReplacementBeforeTheBreak",
                 two_lines("[(tel)-333(138001-)]TJ", "0 -14 Td", "(38000 end) Tj"), all_categories(), "已删除",
                 {"tel 已删除", "end"}, {"13800138000"}, {{"phone", 1}}, {"138", "-"}, {"STSong-Light"}},
        // Where readers keep the lines apart, so does the rewrite: a hyphen followed on the same line,
        // a next line far below, a hyphen other than U+002D.
        FontCase{"HyphenWithinTheLine", two_lines("(the fig-) Tj", "60 0 Td", "(ure here) Tj"),
                 all_categories({"figure", "here"}), "", {"fig-", "ure [REDACTED]"}, {"here"}, {{"custom", 1}}},
        FontCase{"NextLineFarBelow", two_lines("(the fig-) Tj", "0 -60 Td", "(ure here) Tj"),
                 all_categories({"figure", "here"}), "", {"fig-", "ure [REDACTED]"}, {"here"}, {{"custom", 1}}},
        FontCase{"OtherHyphenCharacter",
                 two_lines("(the fig\\001) Tj", "0 -14 Td", "(ure here) Tj",
                           {{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
                                   "/WinAnsiEncoding /Differences [1 /uni2010] >> >>"}}),
                 all_categories({"figure", "here"}), "", {"fig\u2010", "ure [REDACTED]"}, {"here"}, {{"custom", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct GapCase {
    const char* name;
    std::string tj;  // the TJ array, shown with Helvetica
    RedactionOptions options;
    std::string content;  // the array as it must stand in the output
    std::string text;     // what pdftotext must read from the output
    RedactHits hits;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class RedactWordGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(RedactWordGaps, GapsWiderThanAWordSpaceSeparateData) {
    const GapCase& c = GetParam();
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, page_doc("BT /F1 12 Tf 72 720 Td " + c.tj + " TJ ET", {{"F1", kHelvetica}}));
    auto r = redact_pii(in, c.options, out);
    ASSERT_TRUE(r) << r.error().display();
    RedactHits got;
    for (auto& cat : r->categories) got[cat.category] = cat.hits;
    EXPECT_EQ(got, c.hits);
    EXPECT_NE(page_contents(out)[0].find(c.content + " TJ"), std::string::npos) << page_contents(out)[0];
    EXPECT_NE(pdftotext(out).find(c.text), std::string::npos) << pdftotext(out);
    EXPECT_TRUE(qpdf_check(out));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RedactWordGaps,
    ::testing::Values(
        // A list of small numbers is no phone number, even though its digits run to eleven.
        GapCase{"NumberListStays",
                "[(1)-592(3)-592(4)-592(2)-592(9)-592(1)-18(0)-592(7)-592(8)-592(6)-592(5)]", all_categories(),
                "[(1)-592(3)-592(4)-592(2)-592(9)-592(1)-18(0)-592(7)-592(8)-592(6)-592(5)]",
                "1 3 4 2 9 10 7 8 6 5", {}},
        // Kerning and tracking inside a number (up to 0.1 em, reals too) still join its digits; the
        // word gaps around it stay where they were.
        GapCase{"KernedNumberBetweenWordGaps",
                "[(T)80(el:)-600(1)-99.5(3)(8)-95(0)-12.5(0)(1)30(3)(8)(0)(0)(0)-600.5(ok)]", all_categories(),
                "[(T) 80 (el:) -600 ([REDACTED]) -837.5 (ok)]", "Tel: [REDACTED] ok", {{"phone", 1}}},
        // A keyword with a space finds the words that a gap separates.
        GapCase{"KeywordAcrossWordGap", "[(Dear)-278(John)-278(Smith,)]", all_categories({"john smith"}),
                "[(Dear) -278] TJ\n82.596 Tz [([REDACTED])] TJ\n100 Tz [(,)]", "Dear [REDACTED],", {{"custom", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedactPdf, CairoSubsetCjkFont) {
    TempDir dir;
    std::string out = dir.file("out.pdf");
    auto r = redact_pii(std::string(LUMADOC_FIXTURES) + "/redact/cjk_cairo.pdf", all_categories({"张三"}), out);
    ASSERT_TRUE(r) << r.error().display();
    std::string text = pdftotext(out);
    for (const char* gone : {"13800138000", "zhangsan@example.com", "110101199003071234", "张三"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << " still in: " << text;
    for (const char* kept : {"联系人：", "电话：", "邮箱：", "身份证：", "备注：普通文字保持不变"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " lost from: " << text;
    EXPECT_EQ(r->total_hits, 4u);
    EXPECT_EQ(r->pages_affected, 1u);
    EXPECT_TRUE(qpdf_check(out));
}

// The stamping operations draw Chinese text in STSong-Light under UniGB-UTF16-H, without a ToUnicode map.
TEST(RedactPdf, ChineseWatermarkOfOurOwnStamping) {
    TempDir dir;
    std::string in = dir.file("in.pdf"), stamped = dir.file("stamped.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, testkit::text_pdf({"body text"}));
    WatermarkOptions w;
    w.text = "机密 电话13800138000";
    w.font_size = 30;
    w.opacity = 0.5;
    w.angle_deg = 0;
    w.color_hex = "#ff0000";
    auto s = apply_text_watermark(in, stamped, w);
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_NE(pdftotext(stamped).find("13800138000"), std::string::npos);
    auto r = redact_pii(stamped, all_categories(), out);
    ASSERT_TRUE(r) << r.error().display();
    std::string text = pdftotext(out);
    EXPECT_EQ(text.find("13800138000"), std::string::npos) << text;
    EXPECT_NE(text.find("机密"), std::string::npos) << text;
    EXPECT_NE(text.find("[REDACTED]"), std::string::npos) << text;
    EXPECT_NE(text.find("body text"), std::string::npos) << text;
    EXPECT_EQ(r->total_hits, 1u);
    EXPECT_TRUE(qpdf_check(out));
}

TEST(RedactPdf, OperatorsInfoPageRangeAndReport) {
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("sub/out.pdf");
    std::string page1 =
        "BT /F1 12 Tf 72 720 Td (tel 13800138000) Tj\n"
        "0 -20 Td [(Mail: jo) -90 (hn@exa) 30 (mple.com)] TJ\n"
        "0 -20 Td [(no) -50 (hit)] TJ\n"
        "0 -20 Td [(Call) -333 (138001) 20 (38000) -333 (now)] TJ\n"
        "14 TL (ID 11010119900307123X) '\n"
        "1 2 (card 4111111111111111) \"\n"
        "ET";
    std::string page2 = "BT /F1 12 Tf 72 720 Td (page two 13900139000) Tj ET";
    // UTF-16 "Tel 13800138000"
    std::string title_hex = "FEFF00540065006C0020003100330038003000300031003300380030003000300020";
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
        kHelvetica,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
        stream_obj(page1),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents 7 0 R >>",
        stream_obj(page2),
        "<< /Author (a@b.com) /Title <" + title_hex + "> /Producer (kept 138001380001) >>",
        "<< /Unreachable true >>",
    };
    testkit::write_file(in, testkit::build_pdf(objs, "/Info 8 0 R"));
    RedactionOptions o = all_categories();
    o.page_range = " 1 ";
    auto r = redact_pii(in, o, out);
    ASSERT_TRUE(r) << r.error().display();

    std::vector<std::pair<std::string, uint32_t>> cats;
    for (auto& c : r->categories) cats.emplace_back(c.category, c.hits);
    // Page 1: two phones, email, id card, bank card; Info: the Author address and the Title number.
    EXPECT_EQ(cats, (std::vector<std::pair<std::string, uint32_t>>{{"bank_card", 1}, {"email", 2}, {"id_card", 1}, {"phone", 3}}));
    EXPECT_EQ(r->total_hits, 7u);
    EXPECT_EQ(r->pages_affected, 1u);
    EXPECT_EQ(r->output_path, out);
    EXPECT_EQ(r->file_size, testkit::read_file(out).size());
    EXPECT_TRUE(qpdf_check(out));

    auto contents = page_contents(out);
    ASSERT_EQ(contents.size(), 2u);
    // What a replacement leaves of its match's room is a move, so that the rest stays in place.
    EXPECT_NE(contents[0].find("[(Mail: [REDACTED]) -2855] TJ"), std::string::npos) << contents[0];
    EXPECT_NE(contents[0].find("[(no) -50 (hit)] TJ"), std::string::npos) << contents[0];
    // The spacing around the match stays; the kerning inside it joins the move.
    EXPECT_NE(contents[0].find("[(Call) -333 ([REDACTED]) -373 (now)] TJ"), std::string::npos) << contents[0];
    // The quote operators' line move and spacing become operators of their own.
    EXPECT_NE(contents[0].find("T* [(ID [REDACTED]) -4063] TJ"), std::string::npos) << contents[0];
    EXPECT_NE(contents[0].find("1 Tw 2 Tc T* [(card [REDACTED]) -3840] TJ"), std::string::npos) << contents[0];
    // The page outside the range keeps its content as it was.
    EXPECT_EQ(contents[1], page2 + "\n");

    QPDF q;
    q.processFile(out.c_str());
    QPDFObjectHandle info = q.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Author").getStringValue(), "[REDACTED]");
    std::string title = info.getKey("/Title").getStringValue();
    EXPECT_EQ(title.substr(0, 2), "\xFE\xFF");
    EXPECT_EQ(decode_pdf_string_cow(title), "Tel [REDACTED] ");
    // The digit after it fails the boundary test.
    EXPECT_EQ(info.getKey("/Producer").getStringValue(), "kept 138001380001");
    // Unreachable objects are dropped and the rest numbered from 1.
    EXPECT_EQ(q.getObjectCount(), 8u);
}

// The uncompressed form of a file, for looking at every object's text.
std::string qdf_text(const std::string& path) {
    auto r = testkit::run_command("qpdf --qdf --object-streams=disable " + testkit::shell_quote(path) + " - 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    return r.output;
}

TEST(RedactPdf, LinksToTheDataLoseTheirTargets) {
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    auto link = [](std::string_view rect, std::string_view action) {
        return fmt::format("<< /Type /Annot /Subtype /Link /Rect [{}] /Border [0 0 0] /A {} >>", rect, action);
    };
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> ";
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 10 0 R] /Count 2 >>",
        kHelvetica,
        page + "/Contents 5 0 R /Annots [6 0 R 7 0 R 8 0 R 12 0 R] >>",
        stream_obj("BT /F1 12 Tf 72 720 Td (Mail: john@example.com) Tj 0 -20 Td (Help: example.org) Tj ET"),
        link("100 715 230 732", "<< /S /URI /URI (mailto:john@example.com?subject=Hi) >>"),
        link("100 695 200 712", "<< /S /URI /URI (https://example.org/help) >>"),
        link("0 0 10 10", "9 0 R"),
        "<< /S /URI /URI (tel:+86-13800138000) >>",
        page + "/Contents 11 0 R /Annots [13 0 R] >>",
        stream_obj("BT /F1 12 Tf 72 720 Td (page two) Tj ET"),
        "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Contents (note for john@example.com) >>",
        link("0 0 10 10", "<< /S /URI /URI (mailto:jane@example.com) >>"),
    };
    testkit::write_file(in, testkit::build_pdf(objs));
    RedactionOptions o = all_categories();
    o.page_range = "1";
    auto r = redact_pii(in, o, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->total_hits, 2u);  // the page's text and the note; links lose their target uncounted
    EXPECT_TRUE(qpdf_check(out));
    std::string qdf = qdf_text(out);
    for (const char* gone : {"mailto:john", "tel:", "john@"}) EXPECT_EQ(qdf.find(gone), std::string::npos) << gone;
    // Links to other places and links on pages outside the range stay; the note is kept, redacted.
    for (const char* kept : {"https://example.org/help", "mailto:jane@example.com", "note for [REDACTED]"})
        EXPECT_NE(qdf.find(kept), std::string::npos) << kept;

    QPDF q;
    q.processFile(out.c_str());
    QPDFObjectHandle annots = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 4);  // the links keep their place, without the action
    EXPECT_FALSE(annots.getArrayItem(0).hasKey("/A"));
    EXPECT_TRUE(annots.getArrayItem(1).hasKey("/A"));
    EXPECT_FALSE(annots.getArrayItem(2).hasKey("/A"));
}

// UTF-16BE with its mark, as hexadecimal digits.
std::string utf16_hex(std::string_view ascii) {
    std::string out = "FEFF";
    for (char c : ascii) out += fmt::format("{:04X}", c);
    return out;
}

// The address sits in the XMP packet, a note, a highlight (its note in UTF-16, subject and rich
// text) and two bookmarks; none of it stays, while the annotations, their appearance and the
// outline keep their structure.
TEST(RedactPdf, NoCopyStaysInXmpAnnotationsOrBookmarks) {
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    const std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>john@example.com</dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R /Metadata 10 0 R /PageMode /UseOutlines >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        kHelvetica,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 11 0 R /Annots [5 0 R 6 0 R] >>",
        "<< /Type /Annot /Subtype /Text /Rect [20 800 40 820] /Contents (Write to john@example.com) "
        "/T (john@example.com) >>",
        "<< /Type /Annot /Subtype /Highlight /Rect [70 715 150 732] /QuadPoints [70 732 150 732 70 715 150 715] "
        "/Contents <" + utf16_hex("mail john@example.com") + "> /Subj (About john@example.com) /T (Reviewer) "
        "/RC 12 0 R /AP << /N 13 0 R >> >>",
        "<< /Type /Outlines /First 8 0 R /Last 9 0 R /Count 3 >>",
        "<< /Title (Contact john@example.com) /Parent 7 0 R /Next 9 0 R /First 14 0 R /Last 14 0 R /Count 1 "
        "/Dest [4 0 R /Fit] >>",
        "<< /Title (Plain chapter) /Parent 7 0 R /Prev 8 0 R /Dest [4 0 R /Fit] >>",
        stream_obj(xmp, "/Type /Metadata /Subtype /XML"),
        stream_obj("BT /F1 12 Tf 72 720 Td (body text) Tj ET"),
        stream_obj("<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>mail john@example.com</p></body>"),
        stream_obj("1 1 0 rg 0 0 80 17 re f", "/Type /XObject /Subtype /Form /BBox [0 0 80 17]"),
        "<< /Title <" + utf16_hex("Child john@example.com") + "> /Parent 8 0 R /Dest [4 0 R /Fit] >>",
    };
    testkit::write_file(in, testkit::build_pdf(objs));
    ASSERT_NE(qdf_text(in).find("john@example.com"), std::string::npos);

    auto r = redact_pii(in, all_categories(), out);
    ASSERT_TRUE(r) << r.error().display();
    // Note and author; note, subject and rich text of the highlight; two bookmark titles. The XMP
    // packet is removed, not rewritten, and counts nothing.
    EXPECT_EQ(r->total_hits, 7u);
    EXPECT_EQ(r->pages_affected, 0u);
    EXPECT_TRUE(qpdf_check(out));

    std::string qdf = qdf_text(out);
    std::string lower = qdf;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find("john@"), std::string::npos) << qdf;
    EXPECT_EQ(lower.find("006a006f0068006e0040"), std::string::npos) << qdf;  // "john@" in UTF-16
    EXPECT_EQ(qdf.find("xmpmeta"), std::string::npos);
    for (const char* kept : {"/Subtype /Highlight", "1 1 0 rg 0 0 80 17 re f", "(Reviewer)", "(Plain chapter)",
                             "(Write to [REDACTED])", "<p>mail [REDACTED]</p>", "(Contact [REDACTED])", "body text"})
        EXPECT_NE(qdf.find(kept), std::string::npos) << kept;

    QPDF q;
    q.processFile(out.c_str());
    QPDFObjectHandle highlight = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Annots").getArrayItem(1);
    EXPECT_EQ(decode_pdf_string_cow(highlight.getKey("/Contents").getStringValue()), "mail [REDACTED]");
    EXPECT_EQ(highlight.getKey("/Contents").getStringValue().substr(0, 2), "\xFE\xFF");
    EXPECT_FALSE(q.getRoot().hasKey("/Metadata"));
    EXPECT_EQ(q.getRoot().getKey("/Outlines").getKey("/Count").getIntValue(), 3);
}

TEST(RedactPdf, StringsReadWithoutAFontKeepTheirForm) {
    // /F9 names no font: the bytes are read as text. UTF-16 comes back as hex with its mark.
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, page_doc("BT /F9 12 Tf 72 720 Td <FEFF003100330038003000300031003300380030003000300020> Tj "
                                         "(x 13900139000 y) Tj ET",
                                         {{"F1", kHelvetica}}));
    auto r = redact_pii(in, all_categories(), out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->total_hits, 2u);
    auto contents = page_contents(out);
    EXPECT_NE(contents[0].find("<FEFF005B00520045004400410043005400450044005D0020> Tj"), std::string::npos) << contents[0];
    EXPECT_NE(contents[0].find("(x [REDACTED] y) Tj"), std::string::npos) << contents[0];
}

TEST(RedactPdf, DirectInfoDictionaryIsRedactedToo) {
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, page_doc("BT /F1 12 Tf 72 720 Td (plain) Tj ET", {{"F1", kHelvetica}}, "",
                                     "/Info << /Author (Jo a@b.com) >>"));
    auto r = redact_pii(in, all_categories(), out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->total_hits, 1u);
    EXPECT_EQ(r->pages_affected, 0u);
    auto info = testkit::run_command("pdfinfo " + testkit::shell_quote(out));
    EXPECT_NE(info.output.find("Jo [REDACTED]"), std::string::npos) << info.output;
}

TEST(RedactPdf, NoHitStillWritesAPrunedCopy) {
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, testkit::text_pdf({"nothing personal", ""}));
    auto r = redact_pii(in, all_categories({"secret"}), out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->total_hits, 0u);
    EXPECT_EQ(r->pages_affected, 0u);
    EXPECT_TRUE(r->categories.empty());
    EXPECT_TRUE(qpdf_check(out));
    EXPECT_NE(pdftotext(out).find("nothing personal"), std::string::npos);
}

// The trailer's /ID as qpdf shows it.
std::string trailer_id(const std::string& path) {
    auto r = testkit::run_command("qpdf --show-object=trailer " + testkit::shell_quote(path) + " 2>/dev/null");
    const size_t at = r.output.find("/ID [");
    return at == std::string::npos ? "" : r.output.substr(at, r.output.find(']', at) + 1 - at);
}

// The identifier comes from the written content: two different results of one second differ.
TEST(RedactPdf, OutputsWrittenInOneSecondHaveTheirOwnIdentifier) {
    TempDir dir;
    const std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
    testkit::write_file(a, testkit::text_pdf({"tel 13800138000 first"}));
    testkit::write_file(b, testkit::text_pdf({"tel 13900139000 second"}));
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        ASSERT_TRUE(redact_pii(a, all_categories(), dir.file("a_out.pdf")));
        ASSERT_TRUE(redact_pii(b, all_categories(), dir.file("b_out.pdf")));
        if (std::time(nullptr) == before) break;  // both within one second
    }
    const std::string id_a = trailer_id(dir.file("a_out.pdf")), id_b = trailer_id(dir.file("b_out.pdf"));
    EXPECT_NE(id_a, "");
    EXPECT_NE(id_a, id_b);
}

struct RefusalCase {
    const char* name;
    std::string pdf;
    std::optional<std::string> page_range;
    LumadocError::Kind kind;
    std::vector<std::string> message_parts;
    std::string replacement = "";
    std::vector<std::string> keywords = {};
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RedactRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RedactRefuses, AndWritesNothing) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, c.pdf);
    RedactionOptions o = all_categories(c.keywords);
    o.page_range = c.page_range;
    o.replacement = c.replacement;
    auto r = redact_pii(in, o, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
    for (const auto& part : c.message_parts) EXPECT_NE(r.error().detail().find(part), std::string::npos) << r.error().detail();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.pdf"});
}

const std::string kFormXObject = stream_obj("BT /F1 12 Tf 72 700 Td (form 13800138000) Tj ET",
                                            "/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >>");

const std::string kAppearance = stream_obj("BT /F1 12 Tf 5 5 Td (shown a@b.com) Tj ET",
                                           "/Type /XObject /Subtype /Form /BBox [0 0 228 30] /Resources << /Font << /F1 5 0 R >> >>");

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactRefuses,
    ::testing::Values(
        // Text drawn by a form XObject is not rewritten: the result would still show it.
        RefusalCase{"FormXObject",
                    page_doc("q /Fm1 Do Q BT /F1 12 Tf 72 720 Td (page a@b.com) Tj ET", {{"F1", kHelvetica}, {"", kFormXObject}},
                             "/XObject << /Fm1 6 0 R >>"),
                    std::nullopt, LumadocError::Kind::InvalidArgument,
                    {"Redaction incomplete: 1 match(es) of the mobile phone rule", "on page(s) 1, in a form XObject", "no file was written"}},
        // Content that cannot be decoded is left as it is, and so is the number in it,
        RefusalCase{"UndecodableContent",
                    page_doc("BT /F1 12 Tf 72 720 Td (tel 13800138000) Tj <zz> Tj ET", {{"F1", kHelvetica}}), std::nullopt,
                    LumadocError::Kind::InvalidArgument, {"1 match(es)", "on page(s) 1, in page content that cannot be read"}},
        // or in a property list of its marked content, which no page text shows.
        RefusalCase{"PropertyListInUndecodableContent",
                    page_doc("/Span <</Alt (photo of a@b.com)>> BDC BT /F1 12 Tf 72 720 Td (plain) Tj <zz> Tj ET EMC",
                             {{"F1", kHelvetica}}),
                    std::nullopt, LumadocError::Kind::InvalidArgument,
                    {"1 match(es) of the email address rule", "on page(s) 1, in page content that cannot be read"}},
        // A free-text note's appearance draws the address: the note's text is rewritten, the
        // appearance is not, and a reader would still show it.
        RefusalCase{"AnnotationAppearance",
                    page_doc("BT /F1 12 Tf 72 720 Td (plain) Tj ET", {{"F1", kHelvetica}, {"", kAppearance}}, "", "",
                             "/Annots [<< /Type /Annot /Subtype /FreeText /Rect [72 600 300 630] /DA (/F1 12 Tf) "
                             "/Contents (a@b.com) /AP << /N 6 0 R >> >>]"),
                    std::nullopt, LumadocError::Kind::InvalidArgument,
                    {"1 match(es) of the email address rule", "on page(s) 1, in an annotation's appearance", "no file was written"}},
        // Neither the page's font nor a standard font can show the replacement: a reader would see
        // nothing where the data was.
        RefusalCase{"ReplacementNoFontCanDraw",
                    page_doc("BT /F1 12 Tf 72 720 Td (tel 13800138000) Tj ET", {{"F1", kHelvetica}}), std::nullopt,
                    LumadocError::Kind::InvalidArgument, {"U+C0AD", "cannot be drawn", "standard font"}, "삭제됨"},
        RefusalCase{"BadPageRange", page_doc("BT /F1 12 Tf (x) Tj ET", {{"F1", kHelvetica}}), "5",
                    LumadocError::Kind::InvalidPageRange, {}},
        RefusalCase{"NotAPdf", "hello", std::nullopt, LumadocError::Kind::PdfInvalid, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
