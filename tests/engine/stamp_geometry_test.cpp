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
