// Headers, footers and Bates numbers: the content lines, placeholders, clamps, numbering order,
// fonts per page, and what a reader actually sees.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/stamp.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {


// n pages sharing one resources object, each with the given content.
std::string pages_pdf(size_t n, const std::string& content, double w = 595.28, double h = 841.89) {
    // The position in this list is the object number less one: 1 is the catalog, 2 the page tree,
    // 3 the resources, 4 the content stream, and the pages follow from 5. The references are
    // written out by hand, so a new object must go behind the pages or have them renumbered. Slot
    // 2 stays empty here because its list of kids is not known yet.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "", 
                                     "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                                     fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size() + 1, content)};
    // Collects the page references. Page i is object 5 + i, so three pages give "5 0 R 6 0 R 7 0 R
    // ", which matches the order in which the loop appends them.
    std::string kids;
    for (size_t i = 0; i < n; ++i) {
        kids += fmt::format("{} 0 R ", 5 + i);
        objs.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources 3 0 R /Contents 4 0 R >>", w, h));
    }
    objs[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n);
    return testkit::build_pdf(objs);
}

}  // namespace

// Fixes the whole overlay of one page as text, so a change in operator order, number format or
// rounding fails here. The positions follow from the 595.28 x 841.89 page and the 28 pt margin:
// the right slot starts at 595.28 - 28 - 42.80 = 524.48 and the centred one at (595.28 - 59.20) /
// 2 = 268.04, where 42.80 and 59.20 are the text widths at 10 pt. The header baseline lies 7.5 pt
// under the margin: 841.89 - 28 - 7.5 = 806.39.
TEST(StampHeaderFooter, PageThreeOfTheExample) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), pages_pdf(10, "BT /F1 12 Tf 72 720 Td (body) Tj ET"));
    auto r = stamp_header_footer(dir.file("in.pdf"), dir.file("out.pdf"), example_header_footer());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->summary, "Stamped header/footer on 10 page(s)");
    EXPECT_EQ(r->page_count, 10u);
    expect_qpdf_check(dir.file("out.pdf"));
    auto l = load(dir.file("out.pdf"));
    EXPECT_EQ(overlay_of(l.pages[2]),
              "q\n/GS_LMDHF gs\n0.2784 0.3333 0.4118 rg\n"
              "BT\n/F_LMDHF_LAT 10.00 Tf\n1 0 0 1 524.48 806.39 Tm\n(DOC-0003) Tj\nET\n"
              "BT\n/F_LMDHF_LAT 10.00 Tf\n1 0 0 1 268.04 28.00 Tm\n(Page 3 of 10) Tj\nET\nQ\n");
    // One resources object for all ten pages (they shared one before), ten streams.
    EXPECT_EQ(l.pages[0].getKey("/Resources").getObjGen(), l.pages[9].getKey("/Resources").getObjGen());
    EXPECT_EQ(l.pages[0].getKey("/Resources").getKey("/Font").getKey("/F_LMDHF_LAT").getKey("/BaseFont").getName(),
              "/Helvetica");
    // A font is registered only when a line needs it, and both lines of the example are plain
    // Latin.
    EXPECT_FALSE(l.pages[0].getKey("/Resources").getKey("/Font").hasKey("/F_LMDHF_CJK"));

    // Reads the text back with an outside tool, which shows that the content streams and the font
    // entries fit together and not just that the expected bytes were written.
    const std::string text = pdftotext(dir.file("out.pdf"), 3);
    EXPECT_NE(text.find("Page 3 of 10"), std::string::npos) << text;
    EXPECT_NE(text.find("DOC-0003"), std::string::npos) << text;
    EXPECT_NE(pdftotext(dir.file("out.pdf"), 10).find("DOC-0010"), std::string::npos);
}

// Each case starts from fresh example options, changes a little, and looks for one fragment in one
// page's overlay. Two numberings are told apart: the page label follows the place in the document,
// so start 5 gives page 3 the label 5 + 3 - 1 = 7 even when it is the only page stamped, while the
// Bates number counts stamped pages in document order, so with range 2,4 page 4 gets 0002.
TEST(StampHeaderFooter, PlaceholdersNumbersAndClamps) {
    struct Case {
        const char* what;
        std::function<void(HeaderFooterOptions&)> set;
        int page;                  // 1-based
        std::string want;          // a substring of that page's overlay
        double w = 595.28, h = 841.89;
    };
    // Empties the header so that the footer is the only line drawn. The inner lambda captures the
    // text by value because the parameter is gone by the time the case runs.
    auto only_footer = [](std::string text) {
        return [text](HeaderFooterOptions& o) {
            o.header_right.clear();
            o.footer_center = text;
        };
    };
    // Some expected values tell similar outcomes apart. The fallback colour 0.2780 differs from
    // the example's own 0.2784, so a bad colour cannot pass by leaving the old one in place. On
    // the 100 x 100 page the margin of 36 comes down to 25; centring the 53.60 pt text would put
    // it at 23.20, so it starts at the margin instead, as the row of 120 W does on the large page.
    const std::vector<Case> cases = {
        {"start 0 labels page 1 as 1", [](auto& o) { o.start_number = 0; }, 1, "(Page 1 of 5)"},
        {"start 5 labels page 1 as 5", [](auto& o) { o.start_number = 5; }, 1, "(Page 5 of 5)"},
        {"start 5 on a range of page 3", [](auto& o) { o.start_number = 5; o.page_range = "3"; }, 3, "(Page 7 of 5)"},
        {"label saturates", [](auto& o) { o.start_number = UINT32_MAX; }, 3, "(Page 4294967295 of 5)"},
        {"Bates saturates", [](auto& o) { o.bates_start = UINT32_MAX; }, 3, "(DOC-4294967295)"},
        {"digits 0 act as 3", [](auto& o) { o.bates_digits = 0; }, 2, "(DOC-002)"},
        {"digits 2 act as 3", [](auto& o) { o.bates_digits = 2; }, 2, "(DOC-002)"},
        {"digits 11 act as 10", [](auto& o) { o.bates_digits = 11; }, 2, "(DOC-0000000002)"},
        {"digits max act as 10", [](auto& o) { o.bates_digits = UINT32_MAX; }, 2, "(DOC-0000000002)"},
        {"long numbers in full", [](auto& o) { o.bates_digits = 3; o.bates_start = 12345; }, 1, "(DOC-12345)"},
        {"range 2,4: page 2 is first", [](auto& o) { o.page_range = "2,4"; }, 2, "(DOC-0001)"},
        {"range 2,4: page 4 is second", [](auto& o) { o.page_range = "2,4"; }, 4, "(DOC-0002)"},
        {"range 4,2: same order", [](auto& o) { o.page_range = "4,2"; }, 4, "(DOC-0002)"},
        {"prefix spaces trimmed in a bare slot", [](auto& o) { o.bates_prefix = "  X"; }, 1, "(X0001)"},
        {"prefix spaces kept after text",
         [](auto& o) { o.bates_prefix = "  X"; o.header_right = "No.{bates}"; }, 1, "(No.  X0001)"},
        {"placeholder in the prefix stays", [](auto& o) { o.bates_prefix = "{page}-"; }, 2, "({page}-0002)"},
        {"inserted text is not searched again", only_footer("{total}{page}"), 1, "(51)"},
        {"margin 0 acts as 12", [](auto& o) { o.margin_pt = 0; }, 1, "1 0 0 1 270.84 12.00 Tm"},
        {"margin 500 acts as 96", [](auto& o) { o.margin_pt = 500; }, 1, "1 0 0 1 270.84 96.00 Tm"},
        {"small page caps the margin", [](auto& o) { o.margin_pt = 36; }, 1, "1 0 0 1 25.00 25.00 Tm", 100, 100},
        {"font size 2 acts as 6", [](auto& o) { o.font_size = 2; }, 1, "/F_LMDHF_LAT 6.00 Tf"},
        {"font size 100 acts as 36", [](auto& o) { o.font_size = 100; }, 1, "/F_LMDHF_LAT 36.00 Tf"},
        {"bad colour gives the default", [](auto& o) { o.color_hex = "#12"; }, 1, "0.2780 0.3330 0.4120 rg"},
        {"wide centred text starts at the margin", only_footer(std::string(120, 'W')), 1, "1 0 0 1 28.00 28.00 Tm"},
        {"left slot", [](auto& o) { o.footer_left = "L"; }, 1, "1 0 0 1 28.00 28.00 Tm\n(L) Tj"},
        {"header left sits under the top margin", [](auto& o) { o.header_left = "H"; }, 1,
         "1 0 0 1 28.00 806.39 Tm\n(H) Tj"},
    };
    // One directory serves the whole table, and both files are overwritten for each case. A failed
    // stamp therefore has to end the test, or the checks would read the previous case's output.
    TempDir dir;
    for (const auto& c : cases) {
        testkit::write_file(dir.file("in.pdf"), pages_pdf(5, "", c.w, c.h));
        auto o = example_header_footer();
        c.set(o);
        auto r = stamp_header_footer(dir.file("in.pdf"), dir.file("out.pdf"), o);
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
        auto l = load(dir.file("out.pdf"));
        std::string overlay = overlay_of(l.pages[c.page - 1]);
        EXPECT_NE(overlay.find(c.want), std::string::npos) << c.what << "\n" << overlay;
    }
}

// Opacity 0 is raised to 0.1, so a stamp cannot vanish altogether. The summary counts the two
// stamped pages, while page_count reports the four in the document.
TEST(StampHeaderFooter, OpacityRangeAndUnselectedPages) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), pages_pdf(4, ""));
    auto o = example_header_footer();
    o.opacity = 0;
    o.page_range = "even";
    auto r = stamp_header_footer(dir.file("in.pdf"), dir.file("out.pdf"), o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->summary, "Stamped header/footer on 2 page(s)");
    EXPECT_EQ(r->page_count, 4u);
    auto l = load(dir.file("out.pdf"));
    // Page 1 is not selected and must stay as it was: a single content stream and no graphics
    // state entry. The pages shared one resources object on input, so editing that object in place
    // would have changed page 1 too.
    EXPECT_EQ(content_streams(l.pages[0]).size(), 1u);
    EXPECT_FALSE(l.pages[0].getKey("/Resources").getKey("/ExtGState").isDictionary());
    EXPECT_DOUBLE_EQ(l.pages[1].getKey("/Resources").getKey("/ExtGState").getKey("/GS_LMDHF").getKey("/ca").getNumericValue(), 0.1);
    EXPECT_NE(overlay_of(l.pages[3]).find("(DOC-0002)"), std::string::npos);
}

// Covers the choice of font for each line and the resources that follow from it, first on one
// document and then over two stamping runs on the same file.
TEST(StampHeaderFooter, ChineseAndLatinFontsPerPage) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), pages_pdf(3, ""));
    HeaderFooterOptions o = example_header_footer();
    o.header_right.clear();
    o.footer_center = "\u7b2c {page} \u9875 / \u5171 {total} \u9875";
    auto r = stamp_header_footer(dir.file("in.pdf"), dir.file("cjk.pdf"), o);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_qpdf_check(dir.file("cjk.pdf"));
    auto l = load(dir.file("cjk.pdf"));
    const std::string overlay = overlay_of(l.pages[1]);
    EXPECT_NE(overlay.find("/F_LMDHF_CJK 10.00 Tf"), std::string::npos) << overlay;
    // The Chinese line is written as hex with four digits for each character, including its spaces
    // and digits: on page 2 of 3 the page number appears as 0032 and the total as 0033. The
    // placeholders are thus replaced before the text is encoded.
    EXPECT_NE(overlay.find("<7B2C00200032002098750020002F002051710020003300209875> Tj"), std::string::npos) << overlay;
    auto fonts = testkit::run_command("pdffonts " + testkit::shell_quote(dir.file("cjk.pdf")) + " 2>&1").output;
    EXPECT_NE(fonts.find("STSong-Light"), std::string::npos) << fonts;

    // Latin header plus Chinese footer on page 1 only: both fonts there, and a resources object
    // of its own even though all pages shared one before.
    o.header_left = "Lumadoc";
    o.page_range = "1";
    ASSERT_TRUE(stamp_header_footer(dir.file("in.pdf"), dir.file("both.pdf"), o).has_value());
    // Second run, over the output of the first and on page 2 only. Page 1 must keep both fonts,
    // and page 2 must gain the Latin one without picking up the Chinese one from its neighbour.
    HeaderFooterOptions latin = example_header_footer();
    latin.page_range = "2";
    ASSERT_TRUE(stamp_header_footer(dir.file("both.pdf"), dir.file("both2.pdf"), latin).has_value());
    auto m = load(dir.file("both2.pdf"));
    auto f1 = m.pages[0].getKey("/Resources").getKey("/Font");
    auto f2 = m.pages[1].getKey("/Resources").getKey("/Font");
    EXPECT_TRUE(f1.hasKey("/F_LMDHF_LAT") && f1.hasKey("/F_LMDHF_CJK"));
    EXPECT_TRUE(f2.hasKey("/F_LMDHF_LAT"));
    EXPECT_FALSE(f2.hasKey("/F_LMDHF_CJK"));
    EXPECT_NE(m.pages[0].getKey("/Resources").getObjGen(), m.pages[1].getKey("/Resources").getObjGen());
}

// The first input is not a PDF at all, yet the error is about the blank fields, so the options are
// checked before the document is read. Fields holding just spaces or a tab count as empty. The
// last check covers both failures, since they were given the same output path.
TEST(StampHeaderFooter, Errors) {
    TempDir dir;
    testkit::write_file(dir.file("junk.pdf"), "junk");
    HeaderFooterOptions blank;
    blank.header_left = "  ";
    blank.footer_right = "\t";
    auto r = stamp_header_footer(dir.file("junk.pdf"), dir.file("out.pdf"), blank);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Invalid argument: At least one header or footer field must not be empty");

    testkit::write_file(dir.file("empty.pdf"), testkit::zero_page_pdf());
    r = stamp_header_footer(dir.file("empty.pdf"), dir.file("out.pdf"), example_header_footer());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "The PDF file is invalid, damaged, or unsupported: Document has zero pages");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
}

TEST(StampHeaderFooter, VisibleOnAPageThatLeavesItsStateBehind) {
    // The page ends in invisible text mode, inside a clip to a tiny square and with the origin
    // moved far away, all without restoring: the stamps must still be drawn where they belong.
    TempDir dir;
    // The page's own text is white as well as invisible, so it cannot add to the dark pixels
    // counted below.
    const std::string hostile = "0 0 10 10 re W n 1 0 0 1 -5000 -5000 cm 3 Tr 1 1 1 rg BT /F1 12 Tf 72 720 Td (x) Tj ET";
    testkit::write_file(dir.file("in.pdf"), pages_pdf(1, hostile));
    auto o = example_header_footer();
    o.color_hex = "#000000";
    o.font_size = 24;
    o.header_right.clear();
    o.header_left = "HEADER HEADER";
    o.footer_center = "FOOTER {page}";
    ASSERT_TRUE(stamp_header_footer(dir.file("in.pdf"), dir.file("out.pdf"), o).has_value());
    expect_qpdf_check(dir.file("out.pdf"));
    // At 36 dpi one pixel is 2 pt, so the 40 pixel bands below cover 80 pt at the top and at the
    // bottom, enough for 24 pt text inside a 28 pt margin.
    auto img = render(dir.file("out.pdf"), 1, 36, dir);  // 298 x 421
    auto dark = [](std::array<int, 3> p) { return p[0] < 100 && p[1] < 100 && p[2] < 100; };
    // Header band: top 30 pt (15 px) below a 28 pt margin; footer band likewise at the bottom.
    EXPECT_GT(img.count(0, 0, img.width / 2, 40, dark), 40);
    EXPECT_GT(img.count(img.width / 4, img.height - 40, img.width * 3 / 4, img.height, dark), 40);
    // Text extraction also reports text that is drawn invisibly or clipped away, so this check
    // does not replace the pixel counts above; it adds that the placeholder was filled in.
    const std::string text = pdftotext(dir.file("out.pdf"));
    EXPECT_NE(text.find("FOOTER 1"), std::string::npos) << text;
}

TEST(StampHeaderFooter, RefusesTextItsFontsCannotDrawAndDrawsCyrillicAndChinese) {
    TempDir dir;
    testkit::write_file(dir.file("junk.pdf"), "junk");
    struct Refused {
        const char* what;
        std::function<void(HeaderFooterOptions&)> set;
        std::string code_point;
    };
    const std::vector<Refused> refused = {
        {"Korean in a slot", [](auto& o) { o.footer_left = "\ud398\uc774\uc9c0 {page}"; }, "U+D398 (\ud398)"},
        {"Hebrew in the Bates prefix", [](auto& o) { o.bates_prefix = "\u05ea\u05d9\u05e7-"; }, "U+05EA (\u05ea)"},
    };
    for (const auto& c : refused) {
        auto o = example_header_footer();
        c.set(o);
        auto r = stamp_header_footer(dir.file("junk.pdf"), dir.file("out.pdf"), o);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().display(),
                  "Invalid argument: " + c.code_point + " cannot be drawn: the stamps draw Latin and Chinese text")
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
    }

    // A prefix no slot uses is not drawn, so it is not refused; Cyrillic and Chinese are drawn.
    testkit::write_file(dir.file("in.pdf"), pages_pdf(2, ""));
    auto o = example_header_footer();
    o.bates_prefix = "\u05ea\u05d9\u05e7-";
    o.header_right = "\u673a\u5bc6\u6587\u4ef6";
    o.footer_center = "\u0421\u0442\u0440\u0430\u043d\u0438\u0446\u0430 {page}";
    auto r = stamp_header_footer(dir.file("in.pdf"), dir.file("out.pdf"), o);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const std::string text = pdftotext(dir.file("out.pdf"), 2);
    EXPECT_NE(text.find("\u673a\u5bc6\u6587\u4ef6"), std::string::npos) << text;
    EXPECT_NE(text.find("\u0421\u0442\u0440\u0430\u043d\u0438\u0446\u0430 2"), std::string::npos) << text;

    // Letters typed decomposed (e and a combining acute), in a slot and in the Bates prefix, are
    // drawn as the composed letters.
    o = example_header_footer();
    o.header_left = "Cafe\u0301";
    o.bates_prefix = "Re\u0301f-";
    r = stamp_header_footer(dir.file("in.pdf"), dir.file("out.pdf"), o);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const std::string composed = pdftotext(dir.file("out.pdf"), 2);
    EXPECT_NE(composed.find("Caf\u00e9"), std::string::npos) << composed;
    EXPECT_NE(composed.find("R\u00e9f-0002"), std::string::npos) << composed;
}
