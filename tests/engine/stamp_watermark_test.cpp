// Text watermark: content lines, clamps, fonts, sharing of streams and resources, rendering.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/watermark.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {

// The values go into the options unchanged, so a test can pass sizes, opacities and colours
// outside the accepted range and see what the stamping code makes of them. Fields not set here,
// such as page_range, keep the defaults of WatermarkOptions.
WatermarkOptions opts(std::string text, double size = 48, double opacity = 0.3, double angle = 45,
                      std::string color = "") {
    WatermarkOptions o;
    o.text = std::move(text);
    o.font_size = size;
    o.opacity = opacity;
    o.angle_deg = angle;
    o.color_hex = std::move(color);
    return o;
}

// The overlay added last to the page, which must be there; it must open with the "Q" that closes
// the page's bracket.
std::string stamped_overlay(QPDFObjectHandle page) {
    // Two streams are enough here, the "q" opener and the overlay, while overlay_of also demands
    // content of the page's own. The function returns a string, so it can't use ASSERT_GE; the
    // expectation records the failure and the early return keeps front() and back() off an empty
    // vector.
    auto streams = content_streams(page);
    EXPECT_GE(streams.size(), 2u);
    if (streams.size() < 2) return {};
    EXPECT_EQ(streams.front(), "q\n");
    const std::string& last = streams.back();
    EXPECT_EQ(last.substr(0, 2), "Q\n");
    return last.substr(2);
}

// Splits at line feeds and drops them, so "q\nQ\n" gives "q" and "Q" with pos ending at 4, the
// size of the string. A tail without a line feed is not returned, but it leaves pos short of the
// end and fails the final check.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t nl; (nl = s.find('\n', pos)) != std::string::npos; pos = nl + 1) out.push_back(s.substr(pos, nl - pos));
    EXPECT_EQ(pos, s.size()) << "every line ends with a line feed";
    return out;
}

}  // namespace

TEST(StampWatermark, ContentLinesAsSpecifiedExamples) {
    struct Case {
        const char* what;
        WatermarkOptions o;
        std::vector<std::string> want;  // the nine lines
    };
    // The page centre is (297.64, 420.945). At 0 degrees the text starts 80.64 left of it and 16.8
    // below, giving 217.00 and 404.14. At 45 degrees the same offset is turned about the centre: x
    // is 297.64 - (80.64 - 16.8) * 0.70711 = 252.50 and y is 420.945 - (80.64 + 16.8) * 0.70711 =
    // 352.04. The third matrix number is the negated sine, so at 0 degrees it prints as -0.00000,
    // and the comparison is on exact text.
    const std::vector<Case> cases = {
        {"45 degrees", opts("SAMPLE"),
         {"q", "/GS_LMDWM gs", "BT", "/F_LMDWM 48.00 Tf", "0.8820 0.1140 0.2820 rg",
          "0.70711 0.70711 -0.70711 0.70711 252.50 352.04 Tm", "(SAMPLE) Tj", "ET", "Q"}},
        {"0 degrees, negative zero", opts("SAMPLE", 48, 0.3, 0),
         {"q", "/GS_LMDWM gs", "BT", "/F_LMDWM 48.00 Tf", "0.8820 0.1140 0.2820 rg",
          "1.00000 0.00000 -0.00000 1.00000 217.00 404.14 Tm", "(SAMPLE) Tj", "ET", "Q"}},
    };
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"hello"}, 595.28, 841.89));
    for (const auto& c : cases) {
        auto r = apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), c.o);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        auto l = load(dir.file("out.pdf"));
        EXPECT_EQ(lines_of(stamped_overlay(l.pages[0])), c.want) << c.what;
    }
}

TEST(StampWatermark, ClampsColoursAndOperands) {
    struct Case {
        WatermarkOptions o;
        // Zero-based index into the nine overlay lines: 3 is the font line, 4 the colour and 6 the
        // text operand.
        size_t line;
        std::string want;
    };
    // Sizes 4 and 500 end at the limits 8 and 180. Hex pairs are divided by 255, so 1A is 26 / 255
    // = 0.1020, and an unreadable colour gives the same red as the first test expects. The é
    // becomes the octal escape 351 (0xE9), and parentheses and backslashes are escaped. One
    // character such as U+4E2D turns the whole operand into two-byte hex, so "A" is written 0041.
    const std::vector<Case> cases = {
        {opts("  SAMPLE  "), 6, "(SAMPLE) Tj"},
        {opts("X", 4), 3, "/F_LMDWM 8.00 Tf"},
        {opts("X", 500), 3, "/F_LMDWM 180.00 Tf"},
        {opts("X", 48, 0.3, 0, "#1A2B3C"), 4, "0.1020 0.1686 0.2353 rg"},
        {opts("X", 48, 0.3, 0, "nonsense"), 4, "0.8820 0.1140 0.2820 rg"},
        {opts("Caf\u00e9"), 6, "(Caf\\351) Tj"},
        {opts("a(b)\\c"), 6, "(a\\(b\\)\\\\c) Tj"},
        {opts("A\u4e2d"), 6, "<00414E2D> Tj"},
    };
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"hello"}, 595.28, 841.89));
    for (const auto& c : cases) {
        ASSERT_TRUE(apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), c.o).has_value());
        auto l = load(dir.file("out.pdf"));
        auto lines = lines_of(stamped_overlay(l.pages[0]));
        // Must stop the test here, because the next line indexes the vector without a bounds
        // check.
        ASSERT_GT(lines.size(), c.line);
        EXPECT_EQ(lines[c.line], c.want) << c.o.text;
    }
    // Opacity 0 and 2 become 0.05 and 1 in the graphics state.
    for (auto [given, want] : {std::pair{0.0, 0.05}, std::pair{2.0, 1.0}}) {
        ASSERT_TRUE(apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), opts("X", 48, given)).has_value());
        auto l = load(dir.file("out.pdf"));
        // The overlay only names its graphics state; the opacity itself sits in the page's
        // resources, as ca for fills and CA for strokes, and both must carry the clamped value.
        auto gs = l.pages[0].getKey("/Resources").getKey("/ExtGState").getKey("/GS_LMDWM");
        EXPECT_DOUBLE_EQ(gs.getKey("/ca").getNumericValue(), want);
        EXPECT_DOUBLE_EQ(gs.getKey("/CA").getNumericValue(), want);
    }
}

TEST(StampWatermark, ErrorsAndEmptyDocument) {
    TempDir dir;
    // Blank text is refused before the input is looked at, even when it is no PDF.
    testkit::write_file(dir.file("junk.pdf"), "not a pdf");
    // U+3000 is the ideographic space, so trimming has to know Unicode blanks and not just ASCII
    // ones. Getting the argument error for a file that is no PDF shows that the text is checked
    // first; the next call, with real text, reaches the parser and gets PDF_INVALID.
    auto blank = apply_text_watermark(dir.file("junk.pdf"), dir.file("out.pdf"), opts(" \u3000 "));
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().display(), "Invalid argument: Watermark text must not be empty");
    auto junk = apply_text_watermark(dir.file("junk.pdf"), dir.file("out.pdf"), opts("X"));
    ASSERT_FALSE(junk.has_value());
    EXPECT_EQ(junk.error().code(), "PDF_INVALID");

    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"a", "b"}));
    auto o = opts("X");
    o.page_range = "5";
    auto bad_range = apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), o);
    ASSERT_FALSE(bad_range.has_value());
    EXPECT_EQ(bad_range.error().code(), "INVALID_PAGE_RANGE");
    // Covers the three refused calls above, which all name this output. It has to stay ahead of
    // the empty document below, which does write out.pdf.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));

    // No pages: written, nothing stamped.
    testkit::write_file(dir.file("empty.pdf"), testkit::zero_page_pdf());
    auto empty = apply_text_watermark(dir.file("empty.pdf"), dir.file("out.pdf"), opts("X"));
    ASSERT_TRUE(empty.has_value()) << empty.error().display();
    EXPECT_EQ(empty->summary, "Stamped watermark on 0 page(s)");
    EXPECT_EQ(empty->page_count, 0u);
}

TEST(StampWatermark, SharesStreamsPerPageSizeAndFollowsTheRange) {
    TempDir dir;
    // Pages 1 and 2 are A4, page 3 is Letter.
    std::string a4 = testkit::text_pdf({"one", "two"}, 595.28, 841.89);
    auto make = [&] {
        // Objects are numbered by their place in the list, from 1, so the pages are 4, 5 and 6.
        // All three use content stream 7, so a shared overlay can't be explained by the pages' own
        // content.
        std::vector<std::string> objs = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> >> /Contents 7 0 R >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> >> /Contents 7 0 R >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 7 0 R >>",
            "<< /Length 0 >>\nstream\n\nendstream",
        };
        return testkit::build_pdf(objs);
    };
    testkit::write_file(dir.file("in.pdf"), make());
    auto r = apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), opts("SAMPLE"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->summary, "Stamped watermark on 3 page(s)");
    EXPECT_EQ(r->page_count, 3u);
    expect_qpdf_check(dir.file("out.pdf"));
    {
        // The block ends the life of this QPDF, which reads its file lazily, before the second
        // call below writes out.pdf again.
        auto l = load(dir.file("out.pdf"));
        auto last = [&](int i) {
            auto c = l.pages[i].getKey("/Contents");
            return c.getArrayItem(c.getArrayNItems() - 1).getObjGen();
        };
        // Equal object numbers mean that both A4 pages point at one overlay stream. The Letter
        // page has its centre at (306, 396), so its text matrix differs and it needs a stream of
        // its own.
        EXPECT_EQ(last(0), last(1));
        EXPECT_NE(last(0), last(2));
    }

    auto o = opts("SAMPLE");
    o.page_range = "3,1";
    r = apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->summary, "Stamped watermark on 2 page(s)");
    // page_count is the size of the document, not the number of stamped pages, which appears only
    // in the summary.
    EXPECT_EQ(r->page_count, 3u);
    auto l = load(dir.file("out.pdf"));
    // A stamped page holds the opener, its own content and the overlay; page 2 is outside the
    // range and keeps its single stream without a bracket.
    EXPECT_EQ(content_streams(l.pages[0]).size(), 3u);
    EXPECT_EQ(content_streams(l.pages[1]).size(), 1u);
    EXPECT_EQ(content_streams(l.pages[2]).size(), 3u);
}

TEST(StampWatermark, SecondWatermarkTakesFreshNamesAndLeavesTheFirstAlone) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"hello"}, 595.28, 841.89));
    ASSERT_TRUE(apply_text_watermark(dir.file("in.pdf"), dir.file("one.pdf"), opts("FIRST", 48, 0.3)).has_value());
    // Stamps the output of the first call, so the names F_LMDWM and GS_LMDWM are already taken.
    // Reusing them would replace the entries that the first overlay still refers to, changing its
    // font and opacity.
    ASSERT_TRUE(apply_text_watermark(dir.file("one.pdf"), dir.file("two.pdf"), opts("\u4e2d\u6587", 48, 0.8)).has_value());
    expect_qpdf_check(dir.file("two.pdf"));
    auto l = load(dir.file("two.pdf"));
    auto streams = content_streams(l.pages[0]);
    // The later "q" goes in front of the earlier one, which moves the first overlay to index 3 and
    // puts the new one at 4.
    ASSERT_EQ(streams.size(), 5u);  // q, q, page, first overlay, second overlay
    EXPECT_NE(streams[3].find("/F_LMDWM 48.00 Tf"), std::string::npos);
    EXPECT_NE(streams[4].find("/F_LMDWM1 48.00 Tf"), std::string::npos);
    EXPECT_NE(streams[4].find("/GS_LMDWM1 gs"), std::string::npos);
    auto res = l.pages[0].getKey("/Resources");
    EXPECT_EQ(res.getKey("/Font").getKey("/F_LMDWM").getKey("/BaseFont").getName(), "/Helvetica-Bold");
    EXPECT_EQ(res.getKey("/Font").getKey("/F_LMDWM1").getKey("/BaseFont").getName(), "/STSong-Light");
    EXPECT_DOUBLE_EQ(res.getKey("/ExtGState").getKey("/GS_LMDWM").getKey("/ca").getNumericValue(), 0.3);
    EXPECT_DOUBLE_EQ(res.getKey("/ExtGState").getKey("/GS_LMDWM1").getKey("/ca").getNumericValue(), 0.8);
    EXPECT_TRUE(res.getKey("/Font").hasKey("/F1"));  // the page's own font is kept
}

TEST(StampWatermark, RendersInTheMiddleAndNamesTheFonts) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"hello"}, 595.28, 841.89));
    struct Case {
        std::string text, font;
    };
    for (const auto& c : {Case{"WWWW", "Helvetica-Bold"}, Case{"\u6c34\u5370\u6c34\u5370", "STSong-Light"}}) {
        // Full opacity, no rotation and pure blue make the stamp easy to tell from the page's
        // black text by colour alone.
        auto o = opts(c.text, 120, 1, 0, "#0000FF");
        ASSERT_TRUE(apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), o).has_value());
        expect_qpdf_check(dir.file("out.pdf"));
        auto fonts = testkit::run_command("pdffonts " + testkit::shell_quote(dir.file("out.pdf")) + " 2>&1").output;
        EXPECT_NE(fonts.find(c.font), std::string::npos) << fonts;
        // pdffonts' "emb" column reads "no" for our fonts: nothing is embedded.
        for (size_t pos = fonts.find(c.font); pos != std::string::npos; pos = std::string::npos) {
            std::string line = fonts.substr(pos, fonts.find('\n', pos) - pos);
            EXPECT_NE(line.find(" no "), std::string::npos) << line;
        }

        auto img = render(dir.file("out.pdf"), 1, 36, dir);  // 298 x 421 pixels
        // Edge pixels blended with white gain red and green, so a half-covered one at about (127,
        // 127, 255) is not counted.
        auto blue = [](std::array<int, 3> p) { return p[2] > 150 && p[0] < 100 && p[1] < 100; };
        const int cx = img.width / 2, cy = img.height / 2;
        // The box is 120 by 60 pixels around the centre, or 240 by 120 points at 36 dpi. The two
        // checks after it require the top and bottom quarters to hold no blue, which catches a
        // stamp that is off vertically.
        EXPECT_GT(img.count(cx - 60, cy - 30, cx + 60, cy + 30, blue), 150) << c.text;
        EXPECT_EQ(img.count(0, 0, img.width, img.height / 4, blue), 0) << c.text;
        EXPECT_EQ(img.count(0, img.height * 3 / 4, img.width, img.height, blue), 0) << c.text;
    }
}

TEST(StampWatermark, RefusesTextItsFontsCannotDrawAndDrawsCyrillicAndChinese) {
    TempDir dir;
    testkit::write_file(dir.file("junk.pdf"), "not a pdf");
    struct Refused {
        std::string text, code_point;
    };
    // Refused before the input is read, so even a file that is no PDF gets this answer.
    for (const auto& c : {Refused{"\ud55c\uae00 \ubb38\uc11c", "U+D55C (\ud55c)"},
                          Refused{"\u05e1\u05d5\u05d3\u05d9", "U+05E1 (\u05e1)"}}) {
        auto r = apply_text_watermark(dir.file("junk.pdf"), dir.file("out.pdf"), opts(c.text));
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().display(),
                  "Invalid argument: " + c.code_point + " cannot be drawn: the stamps draw Latin and Chinese text");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
    }
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({""}, 595.28, 841.89));
    struct Drawn {
        std::string text, read_back;
    };
    for (const auto& [text, read_back] : {Drawn{"\u0421\u0415\u041a\u0420\u0415\u0422", "\u0421\u0415\u041a\u0420\u0415\u0422"},
                                          Drawn{"\u673a\u5bc6\u6587\u4ef6", "\u673a\u5bc6\u6587\u4ef6"},
                                          Drawn{"Cafe\u0301", "Caf\u00e9"}}) {  // typed decomposed
        auto r = apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), opts(text, 60, 1, 0, "#0000FF"));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_NE(pdftotext(dir.file("out.pdf")).find(read_back), std::string::npos) << pdftotext(dir.file("out.pdf"));
        auto img = render(dir.file("out.pdf"), 1, 36, dir);
        auto ink = find_ink(img, [](std::array<int, 3> p) { return p[2] > 150 && p[0] < 100 && p[1] < 100; });
        EXPECT_GT(ink.n, 150) << text;
        EXPECT_NEAR(ink.cx, img.width / 2, 20) << text;
    }
}
