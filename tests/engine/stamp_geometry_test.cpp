// Stamps on the page as its reader sees it: the visible box (CropBox within MediaBox) and /Rotate.
// Pages without a distinct CropBox and without rotation keep the overlay bytes they always had.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/image_stamp.hpp"
#include "pdf/stamp.hpp"
#include "pdf/watermark.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {

// One page with the given MediaBox and extra entries on the page and on its Pages node.
std::string one_page(std::string_view media, std::string_view page_extra = "", std::string_view pages_extra = "") {
    return testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        fmt::format("<< /Type /Pages /Kids [4 0 R] /Count 1 {} >>", pages_extra),
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [{}] {} /Resources 3 0 R /Contents 5 0 R >>", media,
                    page_extra),
        testkit::stream_object("BT /F1 12 Tf 72 720 Td (body) Tj ET"),
    });
}

WatermarkOptions watermark_opts(std::string text, double angle = 45, double size = 48) {
    WatermarkOptions o;
    o.text = std::move(text);
    o.font_size = size;
    o.opacity = 1;
    o.angle_deg = angle;
    o.color_hex = "#0000FF";
    return o;
}

ImageStampOptions image_opts(StampPosition pos) {
    ImageStampOptions o;
    o.position = pos;
    o.width_percent = 20;
    o.opacity = 1;
    o.margin_pt = 36;
    return o;
}

// The three stamps with fixed options, writing `out` from `in`.
struct Stamp {
    const char* name;
    std::function<Result<OperationResult>(const std::string& in, const std::string& out)> run;
};

std::vector<Stamp> stamps(const std::string& picture) {
    return {
        {"watermark", [](auto& in, auto& out) { return apply_text_watermark(in, out, watermark_opts("SAMPLE")); }},
        {"header/footer", [](auto& in, auto& out) { return stamp_header_footer(in, out, example_header_footer()); }},
        {"image", [picture](auto& in, auto& out) {
             return stamp_image_on_pdf(in, picture, out, image_opts(StampPosition::BottomRight));
         }},
    };
}

// The overlay stream the stamp added last, whole (with the "Q" that closes the page's bracket).
std::string last_stream(const std::string& path) {
    auto l = load(path);
    auto streams = content_streams(l.pages[0]);
    return streams.empty() ? "" : streams.back();
}

}  // namespace

TEST(StampGeometry, PagesShownAsStoredKeepTheirOverlayBytes) {
    // The overlays these stamps wrote before they knew of CropBox and /Rotate, for an A4 page.
    const std::vector<std::string> before = {
        "Q\nq\n/GS_LMDWM gs\nBT\n/F_LMDWM 48.00 Tf\n0.0000 0.0000 1.0000 rg\n"
        "0.70711 0.70711 -0.70711 0.70711 252.50 352.04 Tm\n(SAMPLE) Tj\nET\nQ\n",
        "Q\nq\n/GS_LMDHF gs\n0.2784 0.3333 0.4118 rg\nBT\n/F_LMDHF_LAT 10.00 Tf\n1 0 0 1 526.48 806.39 Tm\n"
        "(DOC-0001) Tj\nET\nBT\n/F_LMDHF_LAT 10.00 Tf\n1 0 0 1 271.84 28.00 Tm\n(Page 1 of 1) Tj\nET\nQ\n",
        "Q\nq\n/GS_LMDIMG gs\n119.06 0 0 59.53 440.22 36.00 cm\n/Im_LMDSTAMP Do\nQ\n",
    };
    struct Case {
        const char* what;
        std::string pdf;
    };
    const std::string a4 = "0 0 595.28 841.89";
    const std::vector<Case> cases = {
        {"no CropBox", one_page(a4)},
        {"CropBox equal to the MediaBox", one_page(a4, "/CropBox [0 0 595.28 841.89]")},
        {"CropBox beyond the MediaBox", one_page(a4, "/CropBox [-20 -20 700 900]")},
        {"inherited CropBox equal to the MediaBox", one_page(a4, "", "/CropBox [0 0 595.28 841.89]")},
        {"Rotate 0", one_page(a4, "/Rotate 0")},
        {"Rotate 360", one_page(a4, "/Rotate 360")},
        {"Rotate -720", one_page(a4, "/Rotate -720")},
        {"Rotate 45 (no multiple of 90, shown upright)", one_page(a4, "/Rotate 45")},
        // A rectangle may be stored with its corners in any order: it is the same page.
        {"MediaBox stored corner first", one_page("595.28 841.89 0 0")},
        {"MediaBox stored top first", one_page("0 841.89 595.28 0")},
        {"inherited MediaBox stored corner first", testkit::build_pdf({
             "<< /Type /Catalog /Pages 2 0 R >>",
             "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [595.28 841.89 0 0] >>",
             "<< >>",
             "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /Contents 5 0 R >>",
             testkit::stream_object(""),
         })},
        {"both stored corner first, CropBox equal", one_page("595.28 841.89 0 0", "/CropBox [595.28 841.89 0 0]")},
        {"MediaBox corner first, CropBox in order and equal", one_page("595.28 841.89 0 0", "/CropBox [0 0 595.28 841.89]")},
    };
    TempDir dir;
    write_png(dir.file("pic.png"), 600, 300, solid(600, 300, {200, 30, 30}), 3);
    const auto all = stamps(dir.file("pic.png"));
    for (const auto& c : cases) {
        testkit::write_file(dir.file("in.pdf"), c.pdf);
        for (size_t i = 0; i < all.size(); ++i) {
            auto r = all[i].run(dir.file("in.pdf"), dir.file("out.pdf"));
            ASSERT_TRUE(r.has_value()) << c.what << ", " << all[i].name << ": " << r.error().display();
            EXPECT_EQ(last_stream(dir.file("out.pdf")), before[i]) << c.what << ", " << all[i].name;
        }
    }
}

namespace {

// A 600 x 500 page whose visible part is the 300 x 225 box at (100, 100), in the shown rotation;
// its boxes stored with their corners in order or upper-right corner first.
struct Shown {
    const char* what;
    bool cropped;
    int rotation;
    bool corner_first = false;
    // The page as the reader sees it, in points (and pixels at 72 dpi).
    int width() const { return turned() ? (cropped ? 225 : 500) : (cropped ? 300 : 600); }
    int height() const { return turned() ? (cropped ? 300 : 600) : (cropped ? 225 : 500); }
    bool turned() const { return rotation % 180 != 0; }
    std::string pdf() const {
        std::string extra = !cropped ? "" : corner_first ? "/CropBox [400 325 100 100]" : "/CropBox [100 100 400 325]";
        if (rotation) extra += fmt::format(" /Rotate {}", rotation);
        return one_page(corner_first ? "600 500 0 0" : "0 0 600 500", extra);
    }
};

const std::vector<Shown> kShown = {
    {"cropped", true, 0},
    {"rotated 90", false, 90},
    {"cropped, rotated 90", true, 90},
    {"cropped, rotated 180", true, 180},
    {"cropped, rotated 270", true, 270},
    {"stored corner first", false, 0, true},
    {"cropped, stored corner first", true, 0, true},
    {"stored corner first, rotated 90", false, 90, true},
    {"cropped, stored corner first, rotated 180", true, 180, true},
};

// Renders the visible box at 72 dpi (a pixel per point), as the reader sees it.
Raster shown(const std::string& pdf, const Shown& s, const TempDir& dir) {
    Raster img = render(pdf, 1, 72, dir, true);
    EXPECT_NEAR(img.width, s.width(), 1) << s.what;
    EXPECT_NEAR(img.height, s.height(), 1) << s.what;
    return img;
}

bool dark(std::array<int, 3> p) { return p[0] < 110 && p[1] < 110 && p[2] < 110; }
bool blue(std::array<int, 3> p) { return p[2] > 150 && p[0] < 110 && p[1] < 110; }

// Text of capital L's reads upright when it is a wide, short row whose ink sits low (the feet).
void expect_upright_row(const Ink& ink, const std::string& what) {
    ASSERT_GT(ink.n, 40) << what;
    EXPECT_GT(ink.width(), 2 * ink.height()) << what << ": " << ink.width() << " x " << ink.height();
    EXPECT_GT(ink.cy, (ink.y0 + ink.y1) * 0.5) << what << ": the feet of the L's are not at the bottom";
}

}  // namespace

TEST(StampGeometry, WatermarkSitsInTheMiddleOfThePageAsShown) {
    TempDir dir;
    for (const auto& s : kShown) {
        testkit::write_file(dir.file("in.pdf"), s.pdf());
        // Level text: upright, centred on the visible page.
        ASSERT_TRUE(apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), watermark_opts("LLLL", 0, 40)));
        Raster img = shown(dir.file("out.pdf"), s, dir);
        Ink ink = find_ink(img, blue);
        expect_upright_row(ink, s.what);
        EXPECT_NEAR((ink.x0 + ink.x1) * 0.5, img.width * 0.5, 8) << s.what;
        EXPECT_NEAR((ink.y0 + ink.y1) * 0.5, img.height * 0.5, 4) << s.what;

        // 45 degrees: the diagonal rises to the right as the reader sees it.
        ASSERT_TRUE(apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), watermark_opts("LLLL", 45, 40)));
        img = shown(dir.file("out.pdf"), s, dir);
        ink = find_ink(img, blue);
        ASSERT_GT(ink.n, 40) << s.what;
        EXPECT_LT(ink.cov, -100) << s.what << ": the text does not rise to the right";
        EXPECT_NEAR(ink.cx, img.width * 0.5, 8) << s.what;
        EXPECT_NEAR(ink.cy, img.height * 0.5, 8) << s.what;
    }
}

TEST(StampGeometry, HeaderAndFooterRunAlongTheTopAndBottomAsShown) {
    TempDir dir;
    HeaderFooterOptions o;
    o.header_left = "LLLL";
    o.footer_right = "LLLL";
    o.font_size = 20;
    o.margin_pt = 20;
    o.color_hex = "#000000";
    o.opacity = 1;
    for (const auto& s : kShown) {
        testkit::write_file(dir.file("in.pdf"), s.pdf());
        auto r = stamp_header_footer(dir.file("in.pdf"), dir.file("out.pdf"), o);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        Raster img = shown(dir.file("out.pdf"), s, dir);
        const int w = img.width, h = img.height;
        Ink top = find_ink(img, dark, 0, 0, w, h / 2);
        Ink bottom = find_ink(img, dark, 0, h / 2, w, h);
        expect_upright_row(top, std::string(s.what) + ", header");
        expect_upright_row(bottom, std::string(s.what) + ", footer");
        // Header left under the top margin; footer right on the bottom margin (the baseline).
        EXPECT_LT(top.x1, w / 2) << s.what;
        EXPECT_NEAR(top.x0, 20, 3) << s.what;
        EXPECT_NEAR(top.y1, 20 + 15, 2) << s.what;  // baseline 0.75 font sizes below the margin
        EXPECT_GT(bottom.x0, w / 2) << s.what;
        EXPECT_NEAR(bottom.x1, w - 20, 4) << s.what;
        EXPECT_NEAR(bottom.y1, h - 20, 2) << s.what;
    }
}

TEST(StampGeometry, ImageStampKeepsItsCornerAndStaysUpright) {
    TempDir dir;
    // Quadrants: red top-left, green top-right, blue bottom-left, yellow bottom-right.
    std::vector<uint8_t> px;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool right = x >= 20, low = y >= 20;
            const uint8_t r = (!right && !low) || (right && low) ? 255 : 0;
            const uint8_t g = right ? 255 : 0;
            const uint8_t b = !right && low ? 255 : 0;
            px.insert(px.end(), {r, g, b});
        }
    write_png(dir.file("quad.png"), 40, 40, px, 3);
    auto pure = [](int r, int g, int b) {
        return [=](std::array<int, 3> p) {
            return std::abs(p[0] - r) < 60 && std::abs(p[1] - g) < 60 && std::abs(p[2] - b) < 60;
        };
    };
    for (const auto& s : kShown) {
        testkit::write_file(dir.file("in.pdf"), s.pdf());
        auto r = stamp_image_on_pdf(dir.file("in.pdf"), dir.file("quad.png"), dir.file("out.pdf"),
                                    image_opts(StampPosition::TopRight));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        Raster img = shown(dir.file("out.pdf"), s, dir);
        // 20 % of the shown width, square, 36 pt (at most 30 % of a side) from the top and right edges.
        const double side = 0.2 * s.width();
        const double m = std::min({36.0, 0.3 * s.width(), 0.3 * s.height()});
        const double cx = s.width() - m - side / 2, cy = m + side / 2, q = side / 4;
        struct Quadrant {
            const char* colour;
            Ink ink;
            double x, y;
        };
        for (const auto& quad : {Quadrant{"red", find_ink(img, pure(255, 0, 0)), cx - q, cy - q},
                                 Quadrant{"green", find_ink(img, pure(0, 255, 0)), cx + q, cy - q},
                                 Quadrant{"blue", find_ink(img, pure(0, 0, 255)), cx - q, cy + q},
                                 Quadrant{"yellow", find_ink(img, pure(255, 255, 0)), cx + q, cy + q}}) {
            ASSERT_GT(quad.ink.n, 100) << s.what << ", " << quad.colour;
            EXPECT_NEAR(quad.ink.cx, quad.x, 3) << s.what << ", " << quad.colour;
            EXPECT_NEAR(quad.ink.cy, quad.y, 3) << s.what << ", " << quad.colour;
        }
    }
}

TEST(StampGeometry, PagesShownAlikeShareOneOverlay) {
    // Pages 1 and 2 are cropped alike, page 3 is too but turned, page 4 is shown whole, page 5 is
    // page 4 with its MediaBox stored corner first.
    const std::string crop = "/CropBox [100 100 400 325]";
    auto page = [](std::string extra, std::string_view media = "0 0 600 500") {
        return fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [{}] {} /Contents 7 0 R >>", media, extra);
    };
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"),
                        testkit::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 8 0 R] /Count 5 >>",
                                            page(crop), page(crop), page(crop + " /Rotate 90"), page(""),
                                            testkit::stream_object(""),
                                            page("", "600 500 0 0")}));
    ASSERT_TRUE(apply_text_watermark(dir.file("in.pdf"), dir.file("out.pdf"), watermark_opts("SAMPLE", 0)));
    expect_qpdf_check(dir.file("out.pdf"));
    auto l = load(dir.file("out.pdf"));
    auto overlay = [&](int i) {
        auto c = l.pages[i].getKey("/Contents");
        return c.getArrayItem(c.getArrayNItems() - 1).getObjGen();
    };
    EXPECT_EQ(overlay(0), overlay(1));
    EXPECT_EQ(overlay(3), overlay(4));
    EXPECT_NE(overlay(0), overlay(2));
    EXPECT_NE(overlay(0), overlay(3));
    EXPECT_NE(overlay(2), overlay(3));
    // Positions in the cropped box; the turned page draws in reader space through one matrix.
    // SAMPLE is 161.28 pt wide by the estimate: it starts 80.64 pt left of the middle.
    EXPECT_NE(overlay_of(l.pages[0]).find("1.00000 0.00000 -0.00000 1.00000 169.36 195.70 Tm\n"), std::string::npos)
        << overlay_of(l.pages[0]);
    EXPECT_EQ(overlay_of(l.pages[2]).rfind("q\n/GS_LMDWM gs\n0.00000 1.00000 -1.00000 0.00000 400.00 100.00 cm\nBT\n", 0),
              0u)
        << overlay_of(l.pages[2]);
    EXPECT_NE(overlay_of(l.pages[2]).find("1.00000 0.00000 -0.00000 1.00000 31.86 133.20 Tm\n"), std::string::npos)
        << overlay_of(l.pages[2]);
}
