// The drawing helpers: text operands, colours, width estimate, number format, and the grafting
// of overlays and resources onto pages.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "pdf/draw_helpers.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace std::string_literals;

namespace {

// Matches none of the parsed colours in the test, so a fallback cannot be mistaken for a parsed
// value.
const Rgb kDefault{0.5, 0.25, 0.125};

std::unique_ptr<QPDF> parse(const std::string& bytes) {
    auto q = std::make_unique<QPDF>();
    q->setSuppressWarnings(true);
    // processMemoryFile does not copy: keep the bytes alive with the document.
    static std::vector<std::unique_ptr<std::string>> keep;
    // Each text lives behind its own pointer because the list may reallocate as it grows; a short
    // string stored by value would then move its bytes away from the document reading them. Being
    // static, the list outlives the documents returned to the tests.
    keep.push_back(std::make_unique<std::string>(bytes));
    q->processMemoryFile("test", keep.back()->data(), keep.back()->size());
    return q;
}

// A missing entry counts 0, a single stream 1 and an array its length. A reference to an array
// also counts as an array, since the object is resolved for the type check.
int contents_count(QPDF& q, QPDFObjGen page) {
    auto c = q.getObject(page).getKey("/Contents");
    return c.isArray() ? c.getArrayNItems() : (c.isNull() ? 0 : 1);
}

}  // namespace

TEST(DrawHelpers, ParseHexRgb) {
    struct Case {
        std::string text;
        bool parsed;
        Rgb want;
    };
    // The pairs 1A, 2B and 3C are 26, 43 and 60 in decimal, each scaled to the range 0 to 1.
    const Rgb abc{26 / 255.0, 43 / 255.0, 60 / 255.0};
    // After trimming and dropping the leading # signs, exactly six bytes must remain, read as
    // three pairs. A pair may carry a plus sign, so "+f" is 15, but "-1" and "0x" are refused. In
    // the multi-byte case 1 + 3 + 2 bytes do make six, so the length test alone would let it pass.
    const Case cases[] = {
        {"#1A2B3C", true, abc},
        {"1a2b3c", true, abc},
        {"  ##1A2B3C  ", true, abc},
        {"\u3000#1a2b3c\u00A0", true, abc},  // Unicode white space is trimmed too
        {"+f+f+f", true, {15 / 255.0, 15 / 255.0, 15 / 255.0}},
        {"#FFF", false, {}},
        {"#1A2B3C4D", false, {}},
        {"red", false, {}},
        {"", false, {}},
        {"#1G2B3C", false, {}},
        {"a\u20ACbc", false, {}},  // six bytes, one of them a multi-byte character
        {"0x1A2B", false, {}},
        {"-1-1-1", false, {}},
    };
    for (const auto& c : cases) {
        Rgb got = parse_hex_rgb(c.text, kDefault);
        // One bad pair discards the whole colour: all three components come from the default, not
        // just the broken one.
        Rgb want = c.parsed ? c.want : kDefault;
        EXPECT_DOUBLE_EQ(got.r, want.r) << c.text;
        EXPECT_DOUBLE_EQ(got.g, want.g) << c.text;
        EXPECT_DOUBLE_EQ(got.b, want.b) << c.text;
    }
}

TEST(DrawHelpers, TextOperands) {
    struct CjkCase {
        std::string text;
        bool cjk;
    };
    // The simple font covers printable ASCII and U+00A0 to U+00FF. Everything else among the
    // cases, including a line break, 7F and U+0080, asks for the CJK font, while an empty text
    // does not.
    for (const auto& c : std::vector<CjkCase>{{"Hello", false},
                                              {"Caf\u00e9 \u00f1", false},
                                              {"", false},
                                              {"\u4e2d", true},
                                              {"a\nb", true},
                                              {"\u0080", true},
                                              {"\x7f", true},
                                              {"\u00ff\u00a0~ ", false}})
        EXPECT_EQ(needs_cjk_font(c.text), c.cjk) << c.text;

    EXPECT_EQ(escape_pdf_literal("a(b)c\\d"), "a\\(b\\)c\\\\d");
    // Characters above ASCII become three octal digits: U+00E9 is 233, which is 351 in octal. The
    // tab and the Chinese character in the last case cannot be written this way and are dropped.
    EXPECT_EQ(escape_pdf_literal("\u00e9"), "\\351");
    EXPECT_EQ(escape_pdf_literal("\x7f"), "\\177");
    EXPECT_EQ(escape_pdf_literal("x\ty\u4e2dz"), "xyz");

    EXPECT_EQ(encode_utf16be_hex("\u4e2d\u6587"), "4E2D6587");
    EXPECT_EQ(encode_utf16be_hex("A"), "0041");
    // A character beyond U+FFFF takes a surrogate pair: 1F600 - 10000 = F600, whose upper ten bits
    // 3D give D83D and whose lower ten bits 200 give DE00.
    EXPECT_EQ(encode_utf16be_hex("\U0001F600"), "D83DDE00");
    EXPECT_EQ(encode_utf16be_hex("\n"), "000A");  // nothing is dropped from the hex form

    // The flag selects the form: hex digits in angle brackets for the CJK font, an escaped literal
    // in parentheses for the Latin one. It has to agree with the font chosen for the same text.
    EXPECT_EQ(format_pdf_text_operand("\u4e2d\u6587", true), "<4E2D6587>");
    EXPECT_EQ(format_pdf_text_operand("Hi (1)", false), "(Hi \\(1\\))");
}

TEST(DrawHelpers, OnlyTextTheFontsCanDrawIsAccepted) {
    const std::string why = ": the stamps draw Latin and Chinese text";
    struct Case {
        const char* what;
        std::string text;
        std::string refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"Latin-1 on Helvetica", "Caf\u00e9 \u00f1 \u00df \u00ff", ""},
        {"Chinese with ASCII", "\u673a\u5bc6 (A-1)", ""},
        {"Cyrillic", "\u041f\u0440\u0438\u0432\u0435\u0442 \u0451\u0401", ""},
        {"Greek", "\u0391\u03a9 \u03b1\u03c9", ""},
        {"CJK punctuation and full-width forms", "\u3001\u3002\u300c\u300d\uff21\uff5e", ""},
        {"pinyin tones beside Chinese", "\u4e2d \u01da \u00e9 \u00fc", ""},
        {"an ideograph beyond the BMP that GB1 holds", "\U00020087", ""},
        {"Korean", "\ud55c\uad6d\uc5b4", "U+D55C (\ud55c) cannot be drawn" + why},
        {"Hebrew after Latin", "Shalom \u05e9\u05dc\u05d5\u05dd", "U+05E9 (\u05e9) cannot be drawn" + why},
        {"Arabic", "\u0645\u0631\u062d\u0628\u0627", "U+0645 (\u0645) cannot be drawn" + why},
        {"Thai", "\u0e2a\u0e27\u0e31\u0e2a", "U+0E2A (\u0e2a) cannot be drawn" + why},
        {"Devanagari", "\u0928\u092e", "U+0928 (\u0928) cannot be drawn" + why},
        {"a symbol", "OK \u2713", "U+2713 (\u2713) cannot be drawn" + why},
        {"an emoji", "\U0001F600", "U+1F600 (\U0001F600) cannot be drawn" + why},
        {"Yi, which only a later supplement holds", "\ua000", "U+A000 (\ua000) cannot be drawn" + why},
        {"Greek with a tonos", "\u03ac", "U+03AC (\u03ac) cannot be drawn" + why},
        {"the first of several is named", "\u4e2d\u05d0\ud55c", "U+05D0 (\u05d0) cannot be drawn" + why},
        {"a tab, named by its code point", "\u4e2d\t\u6587", "U+0009 cannot be drawn" + why},
        {"a Latin letter the Chinese font lacks", "Stra\u00dfe \u2013 \u4e2d",
         "U+00DF (\u00df) cannot be drawn together with U+2013 (\u2013)" + why},
    };
    for (const auto& c : cases) {
        Status r = check_drawable_text(c.text);
        EXPECT_EQ(r.has_value(), c.refusal.empty()) << c.what;
        if (!r) {
            EXPECT_EQ(r.error().code(), "INVALID_ARGUMENT") << c.what;
            EXPECT_EQ(r.error().detail(), c.refusal) << c.what;
        }
    }
    // The edges of the table's ranges.
    for (auto [c, can] : std::vector<std::pair<char32_t, bool>>{{0x1F, false}, {0x20, true}, {0x7E, true},
                                                                {0x7F, false}, {0x3400, true}, {0x4DB5, true},
                                                                {0x4DB6, false}, {0x4E00, true}, {0x9FA5, true},
                                                                {0x9FA6, false}, {0x241FE, true}, {0x241FF, false},
                                                                {0x10FFFF, false}})
        EXPECT_EQ(gb1_can_draw(c), can) << std::hex << uint32_t(c);
}

TEST(DrawHelpers, StampTextIsComposedThenTrimmed) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string given, taken;
    };
    const std::vector<Case> cases = {
        {"e and a combining acute, with spaces", "  Cafe\u0301\u3000", "Caf\u00e9"},
        {"already composed", "Caf\u00e9", "Caf\u00e9"},
        {"two marks on one letter", "o\u0302\u0301", "\u1ed1"},
        {"Hangul jamo", "\u1100\u1161", "\uac00"},
        {"compatibility forms stay (NFC, not NFKC)", "\ufb01 \u2460", "\ufb01 \u2460"},
        {"invalid UTF-8 is left for the checks", "e\xcc\x81\xff", "e\xcc\x81\xff"},
        {"a NUL is kept, text after it too", "e\0\xcc\x81"s, "e\0\xcc\x81"s},
    };
    for (const auto& c : cases) EXPECT_EQ(stamp_text(c.given), c.taken) << c.what;
    // Composition comes first, so a refusal names the letter as composed.
    Status r = check_drawable_text(stamp_text("\u03b1\u0301"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail(), "U+03AC (\u03ac) cannot be drawn: the stamps draw Latin and Chinese text");
}

TEST(DrawHelpers, ChineseFontTableIsWhatTheCMapSays) {
    // The table is generated from poppler-data's CMaps; regenerating must give the committed file.
    const std::string script = std::string(LUMADOC_FIXTURES) + "/../../scripts/gen-gb1-ranges";
    auto r = testkit::run_command("python3 " + testkit::shell_quote(script) + " --check 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(DrawHelpers, WidthEstimate) {
    // Widths are fractions of the font size: these capitals count 0.56 each, Chinese characters a
    // full 1.0 and the narrow signs below 0.36. It is an estimate by character class, not a
    // reading of font metrics.
    EXPECT_DOUBLE_EQ(approx_text_width("SAMPLE", 48), 6 * 0.56 * 48);
    EXPECT_NEAR(approx_text_width("SAMPLE", 48), 161.28, 1e-9);
    EXPECT_DOUBLE_EQ(approx_text_width("\u4e2d\u6587", 10), 20);
    EXPECT_NEAR(approx_text_width("Il 1", 10), 14.4, 1e-9);
    EXPECT_NEAR(approx_text_width(",-./:;i", 10), 7 * 3.6, 1e-9);
    // The tab counts like an ordinary letter at 0.56, and the accented letter counts as a full em,
    // although Helvetica draws it narrower.
    EXPECT_NEAR(approx_text_width("\t\u00e9", 10), 5.6 + 10, 1e-9);
    EXPECT_EQ(approx_text_width("", 10), 0);
}

TEST(DrawHelpers, NumberFormatAndMediaBoxKey) {
    EXPECT_EQ(fmt_fixed(48, 2), "48.00");
    // The page-layout numbers depend on this result: half of the A4 height prints as 420.94, not
    // 420.95.
    EXPECT_EQ(fmt_fixed(420.945, 2), "420.94");
    // The sign of a negative zero is kept, so code that compares output text must expect it.
    EXPECT_EQ(fmt_fixed(-0.0, 5), "-0.00000");
    EXPECT_EQ(fmt_fixed(-1.5, 2), "-1.50");
    EXPECT_EQ(fmt_fixed(1e20, 2), "100000000000000000000.00");  // never an exponent
    // PDF has no notation for infinity, so a value that is not finite becomes zero and the content
    // stream stays readable.
    EXPECT_EQ(fmt_fixed(std::numeric_limits<double>::infinity(), 2), "0.00");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The key holds hundredths of a point as integers, 595.28 becoming 59528, so boxes can be
    // compared exactly.
    EXPECT_EQ(media_box_key({0, 0, 595.28, 841.89}), (MediaBoxKey{0, 0, 59528, 84189}));
    // 0.125 is 12.5 hundredths and rounds away from zero to 13, likewise to -13 on the negative
    // side. NaN maps to 0, and values too large for the integer stop at its limits instead of
    // overflowing.
    EXPECT_EQ(media_box_key({0.125, -0.125, nan, 1e300}), (MediaBoxKey{13, -13, 0, INT64_MAX}));
    EXPECT_EQ(media_box_key({-1e300, 0, 0, 0})[0], INT64_MIN);
    // Both round to 59528, so pages that differ by a mere 0.002 points fall under the same key.
    EXPECT_EQ(media_box_key({595.281, 0, 0, 0}), media_box_key({595.279, 0, 0, 0}));
}

TEST(DrawHelpers, Fonts) {
    auto q = parse(testkit::text_pdf({"a"}));
    // The first flag picks the CJK font and the second asks for bold; the call returns the number
    // of the new object, which is looked up here.
    auto lat = q->getObject(add_pdf_font(*q, false, true));
    EXPECT_EQ(lat.getKey("/BaseFont").getName(), "/Helvetica-Bold");
    EXPECT_EQ(lat.getKey("/Subtype").getName(), "/Type1");
    EXPECT_EQ(lat.getKey("/Encoding").getName(), "/WinAnsiEncoding");
    EXPECT_EQ(q->getObject(add_pdf_font(*q, false, false)).getKey("/BaseFont").getName(), "/Helvetica");

    // Bold is requested here too, yet the font name checked below is the plain STSong-Light: the
    // flag does not change the CJK face.
    auto cjk = q->getObject(add_pdf_font(*q, true, true));
    EXPECT_EQ(cjk.getKey("/Subtype").getName(), "/Type0");
    EXPECT_EQ(cjk.getKey("/Encoding").getName(), "/UniGB-UTF16-H");
    auto desc = cjk.getKey("/DescendantFonts").getArrayItem(0);
    EXPECT_EQ(desc.getKey("/Subtype").getName(), "/CIDFontType0");
    EXPECT_EQ(desc.getKey("/CIDSystemInfo").getKey("/Ordering").getStringValue(), "GB1");
    // In the form first, last, width this gives the CIDs 1 to 95 a width of 500, half an em.
    EXPECT_EQ(desc.getKey("/W").unparse(), "[ 1 95 500 ]");
    EXPECT_EQ(desc.getKey("/FontDescriptor").getKey("/FontName").getName(), "/STSong-Light");
    EXPECT_EQ(desc.getKey("/FontDescriptor").getKey("/FontBBox").unparse(), "[ -250 -143 1000 880 ]");
}

TEST(DrawHelpers, AttachKeepsThePartRuleWithoutOpener) {
    // Page 3: no Contents; page 4: one reference; page 5: an array of two.
    auto q = parse(testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents [6 0 R 6 0 R] >>",
        "<< /Length 0 >>\nstream\n\nendstream",
    }));
    // One resources dictionary and one overlay stream serve all three pages, since attaching works
    // with references.
    auto res = q->makeIndirectObject(QPDFObjectHandle::newDictionary()).getObjGen();
    auto stream = add_content_stream(*q, "Q\n");
    // Without an opener the overlay is just appended, so the old counts of 0, 1 and 2 streams
    // become 1, 2 and 3. The counter grows along with the page loop.
    int want = 1;
    for (int obj : {3, 4, 5}) {
        ASSERT_TRUE(attach_overlay_stream(*q, QPDFObjGen(obj, 0), res, stream));
        EXPECT_EQ(contents_count(*q, QPDFObjGen(obj, 0)), want++) << obj;
    }
    EXPECT_FALSE(attach_overlay_stream(*q, QPDFObjGen(6, 0), res, stream));  // a stream, not a page
    EXPECT_FALSE(attach_overlay_stream(*q, QPDFObjGen(99, 0), res, stream));  // missing
}

TEST(DrawHelpers, AttachBracketsOldContentWithOpener) {
    // Page 5's Contents is a reference to an array: its streams are taken over one by one.
    auto q = parse(testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 8 0 R] /Count 4 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 7 0 R >>",
        "<< /Length 0 >>\nstream\n\nendstream",
        "[6 0 R 6 0 R]",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents [6 0 R 6 0 R] >>",
    }));
    auto res = q->makeIndirectObject(QPDFObjectHandle::newDictionary()).getObjGen();
    // The opener saves the graphics state before the old content, and the overlay begins with Q to
    // restore it. Without this pair, a matrix or colour left set by the page would distort the
    // overlay.
    auto opener = add_content_stream(*q, "q\n");
    auto stream = add_content_stream(*q, "Q\n");
    struct Case {
        int obj, want;
    };
    // The expected length is the old stream count plus two: 0, 1, 2 and 2 streams give 2, 3, 4 and
    // 4. Pages 5 and 8 hold the same streams, one through a reference to an array and one
    // directly, and must end alike.
    for (auto c : {Case{3, 2}, Case{4, 3}, Case{5, 4}, Case{8, 4}}) {
        QPDFObjGen page(c.obj, 0);
        ASSERT_TRUE(attach_overlay_stream(*q, page, res, stream, opener));
        auto contents = q->getObject(page).getKey("/Contents");
        ASSERT_EQ(contents_count(*q, page), c.want) << c.obj;
        EXPECT_EQ(contents.getArrayItem(0).getObjGen(), opener);
        EXPECT_EQ(contents.getArrayItem(c.want - 1).getObjGen(), stream);
        // Everything between the two brackets must still be object 6; an array nested as a single
        // element would fail here.
        for (int i = 1; i < c.want - 1; ++i) EXPECT_EQ(contents.getArrayItem(i).getObjGen(), QPDFObjGen(6, 0));
    }
    EXPECT_EQ(q->getObject(7, 0).getArrayNItems(), 2);  // the shared array itself is left alone
}

TEST(DrawHelpers, ResourcesInheritedFromThePageTree) {
    // Pages 3 and 4 inherit resources object 5 from the Pages node; page 6 has direct resources;
    // page 7 names a missing resources object, which the library reads as null, that is absent:
    // it inherits like pages 3 and 4.
    auto q = parse(testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R 7 0 R] /Count 4 /Resources 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
        "<< /Font << /F1 8 0 R >> /ProcSet [/PDF /Text] /XObject 9 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F_LMDWM 8 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources 99 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Im1 10 0 R >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream",
    }));
    QPDFObjGen p3(3, 0), p4(4, 0), p6(6, 0), p7(7, 0);
    // Page 3 has no entry of its own, so the answer comes from its parent. Page 6 holds its
    // dictionary directly, which has no object number, hence nullopt.
    EXPECT_EQ(page_resources_ref_id(*q, p3), QPDFObjGen(5, 0));
    EXPECT_EQ(page_resources_ref_id(*q, p6), std::nullopt);
    EXPECT_EQ(page_resources_ref_id(*q, p7), QPDFObjGen(5, 0));
    // The category is stored as a reference to object 9. The result has to be a direct dictionary,
    // so that adding a name to it cannot alter object 9 for other users.
    auto xobjects = resolve_subdict(*q, clone_page_resources(*q, p3), "XObject");
    EXPECT_TRUE(xobjects.hasKey("/Im1"));
    EXPECT_FALSE(xobjects.isIndirect());
    // ProcSet is an array and not a dictionary, so an empty dictionary comes back instead of a
    // failure.
    EXPECT_TRUE(resolve_subdict(*q, clone_page_resources(*q, p3), "ProcSet").getKeys().empty());

    // The fixed name is free on pages 3, 4, 7 but taken on page 6.
    EXPECT_EQ(fresh_resource_name(*q, {p3, p4, p7}, "Font", "F_LMDWM"), "F_LMDWM");
    // The name must be free on all the pages passed, so one clash on page 6 is enough to add a
    // number. The number is appended to the full name, which is why "F1" turns into "F11" below.
    EXPECT_EQ(fresh_resource_name(*q, {p3, p6}, "Font", "F_LMDWM"), "F_LMDWM1");
    EXPECT_EQ(fresh_resource_name(*q, {p3}, "Font", "F1"), "F11");

    auto font = add_pdf_font(*q, false, false);
    auto stream = add_content_stream(*q, "Q\n");
    // A single grafter handles all four pages. It has to span them, since pages that shared
    // resources before must share the new dictionary afterwards.
    OverlayGrafter grafter(*q);
    std::vector<OverlayEntry> entries = {{"Font", "F_X", font}};
    for (auto p : {p3, p4, p6, p7}) EXPECT_TRUE(grafter.graft(p, entries, stream));

    auto r3 = q->getObject(p3).getKey("/Resources");
    auto r4 = q->getObject(p4).getKey("/Resources");
    auto r6 = q->getObject(p6).getKey("/Resources");
    auto r7 = q->getObject(p7).getKey("/Resources");
    EXPECT_EQ(r3.getObjGen(), r4.getObjGen());  // shared before, shared after
    EXPECT_NE(r3.getObjGen(), QPDFObjGen(5, 0));
    EXPECT_NE(r6.getObjGen(), r3.getObjGen());
    EXPECT_TRUE(r3.getKey("/Font").hasKey("/F1"));
    EXPECT_EQ(r3.getKey("/Font").getKey("/F_X").getObjGen(), font);
    // Just the category that receives an entry is rebuilt; the others are carried over as they
    // stand.
    EXPECT_EQ(r3.getKey("/XObject").getObjGen(), QPDFObjGen(9, 0));  // untouched category stays a reference
    EXPECT_TRUE(r6.getKey("/Font").hasKey("/F_LMDWM"));
    EXPECT_EQ(r7.getObjGen(), r3.getObjGen());
    // The old resources and the Pages node are as they were.
    EXPECT_FALSE(q->getObject(5, 0).getKey("/Font").hasKey("/F_X"));
    EXPECT_EQ(q->getObject(2, 0).getKey("/Resources").getObjGen(), QPDFObjGen(5, 0));
    // Every page shares one "q" opener stream.
    auto first = [&](QPDFObjGen p) { return q->getObject(p).getKey("/Contents").getArrayItem(0).getObjGen(); };
    EXPECT_EQ(first(p3), first(p7));
}

TEST(DrawHelpers, MissingResourcesGiveOnlyTheOperationsCategories) {
    auto q = parse(testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources 99 0 R >>",
    }));
    QPDFObjGen page(3, 0);
    // Neither the page nor its parent offers resources that exist, so the clone starts empty
    // instead of failing.
    EXPECT_TRUE(clone_page_resources(*q, page).getKeys().empty());
    auto gs = add_opacity_state(*q, 0.5);
    OverlayGrafter grafter(*q);
    // An entry names the category, the resource name and the object. The stream does not use GS_X;
    // the test looks at the dictionary alone.
    ASSERT_TRUE(grafter.graft(page, {{"ExtGState", "GS_X", gs}}, add_content_stream(*q, "Q\n")));
    auto res = q->getObject(page).getKey("/Resources");
    // Comparing the full key set also rules out empty Font or XObject categories added along the
    // way.
    EXPECT_EQ(res.getKeys(), std::set<std::string>{"/ExtGState"});
    // The key /ca is the opacity for fills, and the value passed in must arrive unchanged.
    EXPECT_DOUBLE_EQ(res.getKey("/ExtGState").getKey("/GS_X").getKey("/ca").getNumericValue(), 0.5);
}
