// BMPs stored top row first (negative height) decode upright, like the same picture stored bottom
// row first, and are held to the same bounds.
#include <climits>

#include <gtest/gtest.h>

#include "pdf/convert.hpp"
#include "pdf/image_codec.hpp"
#include "pdf/image_stamp.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {

constexpr uint32_t kW = 33, kH = 24;  // 99 bytes a row and 1 of padding

// Red on top, white in the middle, blue at the bottom, with some texture in every row.
std::vector<uint8_t> bands() {
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const uint8_t t = uint8_t((x * 5 + y * 3) % 24);
            const std::vector<uint8_t> c = y < kH / 3 ? std::vector<uint8_t>{230, t, t}
                                           : y < 2 * kH / 3 ? std::vector<uint8_t>{uint8_t(255 - t), 255, 255}
                                                            : std::vector<uint8_t>{t, t, 230};
            px.insert(px.end(), c.begin(), c.end());
        }
    return px;
}

std::string with_height(std::string bmp, int32_t h) {
    bmp.replace(22, 4, le32(uint32_t(h)));
    return bmp;
}

std::string with_width(std::string bmp, uint32_t w) {
    bmp.replace(18, 4, le32(w));
    return bmp;
}

// The same picture stored top row first: the rows in reverse order under a negative height.
std::string top_down(const std::string& bmp, uint32_t w, uint32_t h) {
    const size_t stride = (w * 3 + 3) & ~3u;
    std::string out = with_height(bmp.substr(0, 54), -int32_t(h));
    for (size_t y = h; y-- > 0;) out += bmp.substr(54 + y * stride, stride);
    return out;
}

}  // namespace

TEST(BmpTopDown, ComesOutUprightLikeTheBottomUpFile) {
    TempDir dir;
    const auto px = bands();
    const std::string bottom_up = bmp_bytes(kW, kH, px), tdown = top_down(bottom_up, kW, kH);
    ASSERT_EQ(tdown.size(), bottom_up.size());
    ASSERT_NE(tdown, bottom_up);
    testkit::write_file(dir.file("bottom_up.bmp"), bottom_up);
    testkit::write_file(dir.file("top_down.bmp"), tdown);
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"body"}, 200, 200));

    const ImageStampOptions stamp = centred_stamp(50);
    std::vector<Raster> converted, stamped;
    for (const char* name : {"bottom_up", "top_down"}) {
        SCOPED_TRACE(name);
        const std::string image = dir.file(std::string(name) + ".bmp");
        auto decoded = decode_image_file(image);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
        EXPECT_EQ(decoded->width, kW);
        EXPECT_EQ(decoded->height, kH);
        EXPECT_EQ(decoded->pixels, px);

        const std::string pdf = dir.file(std::string(name) + ".pdf");
        auto r = images_to_pdf({image}, ImageToPdfMode::FitImage, pdf);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        converted.push_back(render(pdf, 1, 72, dir));

        const std::string out = dir.file(std::string(name) + "_stamped.pdf");
        auto s = stamp_image_on_pdf(dir.file("in.pdf"), image, out, stamp);
        ASSERT_TRUE(s.has_value()) << s.error().display();
        stamped.push_back(render(out, 1, 72, dir));
    }
    // The page is the picture at one point a pixel: red on top, blue at the bottom.
    const Raster& page = converted[1];
    ASSERT_EQ(page.width, int(kW));
    ASSERT_EQ(page.height, int(kH));
    EXPECT_TRUE(near_color(page.at(16, 2), {230, 12, 12})) << page.at(16, 2)[2];
    EXPECT_TRUE(near_color(page.at(16, 21), {12, 12, 230})) << page.at(16, 21)[0];
    EXPECT_EQ(converted[1].rgb, converted[0].rgb);
    EXPECT_EQ(stamped[1].rgb, stamped[0].rgb);
}

TEST(BmpTopDown, HeldToTheSameBounds) {
    TempDir dir;
    const std::string tdown = top_down(bmp_bytes(kW, kH, bands()), kW, kH);
    const std::string header = bmp_bytes(10000, 1, {}, false);
    const std::string limit = " pixels is larger than the limit of 100000000 pixels";
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;  // nullptr: decoded
        std::string detail = "";
    };
    const std::vector<Case> cases = {
        {"last row without its padding", tdown.substr(0, tdown.size() - 1), nullptr},
        {"cut in the last row", tdown.substr(0, tdown.size() - 2), "Premature end of BMP file"},
        {"cut in the middle", tdown.substr(0, tdown.size() / 2), "Premature end of BMP file"},
        {"header claims one more row", with_height(tdown, -int32_t(kH + 1)), "Premature end of BMP file"},
        {"exactly at the pixel bound, no pixels", with_height(header, -10000), "Premature end of BMP file"},
        {"one row over the pixel bound", with_height(header, -10001), "image of 10000 x 10001" , limit},
        {"smallest height", with_height(tdown, INT32_MIN), "image of 33 x 2147483648", limit},
        {"smallest height, no width", with_width(with_height(tdown, INT32_MIN), 0), "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("picture.bmp");
        testkit::write_file(path, c.bytes);
        auto r = decode_image_file(path);
        EXPECT_EQ(r.has_value(), c.reason == nullptr);
        if (r) {
            EXPECT_EQ(r->height, kH);
            EXPECT_EQ(r->pixels, bands());
        } else if (c.reason) {
            EXPECT_EQ(r.error().code(), "IMAGE_DECODE_FAILED");
            EXPECT_EQ(r.error().detail(), path + ": " + c.reason + c.detail);
        }
    }
    // No rows at all is a picture of zero dimensions, whichever way it would be stored.
    testkit::write_file(dir.file("flat.bmp"), with_height(tdown, 0));
    auto r = images_to_pdf({dir.file("flat.bmp")}, ImageToPdfMode::FitImage, dir.file("out.pdf"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "IMAGE_DECODE_FAILED");
    EXPECT_FALSE(testkit::path_exists(dir.file("out.pdf")));
}
