// Image stamp: placement lines, soft masks, reduction, decoding by extension, rendering.
#include <zlib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/image_codec.hpp"
#include "pdf/image_stamp.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {

// Full opacity keeps the rendered colours close to those of the source picture, which the pixel
// tests rely on. The width is a percentage of the page width and the margin is in points.
ImageStampOptions opts(StampPosition pos, double width = 20, double margin = 36) {
    ImageStampOptions o;
    o.position = pos;
    o.width_percent = width;
    o.opacity = 1;
    o.margin_pt = margin;
    return o;
}

// Looks the picture up by its resource name on a page counted from 0. A second stamp on the same
// page gets another name, so the caller can ask for that one.
QPDFObjectHandle stamp_image(Loaded& l, int page = 0, const char* name = "/Im_LMDSTAMP") {
    return l.pages[page].getKey("/Resources").getKey("/XObject").getKey(name);
}

// A PNG that declares the given size but carries only a scrap of image data.
std::string png_declaring(uint32_t w, uint32_t h) {
    // PNG stores its integers with the high byte first, whatever the byte order of the machine.
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](std::string type, std::string data) {
        std::string body = type + data;
        // The checksum covers the chunk type and its data but not the length field. It is computed
        // properly so that a decoder has no reason to refuse the header before it comes to the
        // declared size.
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        return be32(uint32_t(data.size())) + body + be32(crc);
    };
    // The explicit lengths here and below are needed because the literals contain zero bytes, at
    // which a string built from a plain literal would end.
    std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           chunk("IEND", "");
}

}  // namespace

// Compares the complete overlay, with the matrix giving the drawn width, height and lower left
// corner. A 600 x 300 picture at 20 % of 595.28 is 119.06 wide and, keeping its shape, 59.53 high.
// Bottom right then starts at 595.28 - 119.06 - 36 = 440.22, and top left at 841.89 - 59.53 - 36 =
// 746.36, because PDF measures y upwards from the bottom.
TEST(StampImage, PlacementLines) {
    struct Case {
        const char* what;
        uint32_t w, h;
        ImageStampOptions o;
        std::string cm;
        double pw = 595.28, ph = 841.89;
    };
    // Custom shares run from the left and from the top, and either may be left unset.
    auto custom = [](std::optional<double> x, std::optional<double> y) {
        auto o = opts(StampPosition::Custom);
        o.x_percent = x;
        o.y_percent = y;
        return o;
    };
    // Shares place the centre of the picture, which is then kept on the page. With none given the
    // expected matrix has its centre at 80 % across and 85 % down: 0.80 * 595.28 - 59.53 = 416.70
    // and 0.15 * 841.89 - 29.76 = 96.52. The tall picture would be 4762 pt high at 80 % width, so
    // its height is cut to 0.88 * 841.89 = 740.86 and its width follows as 74.09.
    const std::vector<Case> cases = {
        {"bottom-right", 600, 300, opts(StampPosition::BottomRight), "119.06 0 0 59.53 440.22 36.00 cm"},
        {"top-left", 600, 300, opts(StampPosition::TopLeft), "119.06 0 0 59.53 36.00 746.36 cm"},
        {"center", 600, 300, opts(StampPosition::Center), "119.06 0 0 59.53 238.11 391.18 cm"},
        {"custom without shares", 600, 300, opts(StampPosition::Custom), "119.06 0 0 59.53 416.70 96.52 cm"},
        {"bottom-left", 600, 300, opts(StampPosition::BottomLeft), "119.06 0 0 59.53 36.00 36.00 cm"},
        {"top-right", 600, 300, opts(StampPosition::TopRight), "119.06 0 0 59.53 440.22 746.36 cm"},
        {"tall picture is capped at 88 %", 100, 1000, opts(StampPosition::BottomRight, 80),
         "74.09 0 0 740.86 485.19 36.00 cm"},
        {"custom 100/100 sits in the bottom-right corner", 600, 300, custom(100, 100),
         "119.06 0 0 59.53 476.22 0.00 cm"},
        {"custom 0/0 sits in the top-left corner", 600, 300, custom(0, 0), "119.06 0 0 59.53 0.00 782.36 cm"},
        {"custom ignores the margin", 600, 300, [&] { auto o = custom(50, 50); o.margin_pt = 144; return o; }(),
         "119.06 0 0 59.53 238.11 391.18 cm"},
        {"corners ignore the shares", 600, 300,
         [&] { auto o = opts(StampPosition::BottomLeft); o.x_percent = 50; return o; }(),
         "119.06 0 0 59.53 36.00 36.00 cm"},
        {"width 100 acts as 80", 600, 300, opts(StampPosition::BottomLeft, 100), "476.22 0 0 238.11 36.00 36.00 cm"},
        {"width 1 acts as 5", 600, 300, opts(StampPosition::BottomLeft, 1), "29.76 0 0 14.88 36.00 36.00 cm"},
        {"margin -10 acts as 0", 600, 300, opts(StampPosition::BottomLeft, 20, -10), "119.06 0 0 59.53 0.00 0.00 cm"},
        {"margin 500 acts as 144", 600, 300, opts(StampPosition::BottomLeft, 20, 500),
         "119.06 0 0 59.53 144.00 144.00 cm"},
        {"small page caps the margin", 600, 300, opts(StampPosition::BottomLeft, 20, 100),
         "40.00 0 0 20.00 60.00 60.00 cm", 200, 200},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_png(dir.file("pic.png"), c.w, c.h, solid(c.w, c.h, {200, 30, 30}), 3);
        testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"body"}, c.pw, c.ph));
        auto r = stamp_image_on_pdf(dir.file("in.pdf"), dir.file("pic.png"), dir.file("out.pdf"), c.o);
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
        auto l = load(dir.file("out.pdf"));
        EXPECT_EQ(overlay_of(l.pages[0]), "q\n/GS_LMDIMG gs\n" + c.cm + "\n/Im_LMDSTAMP Do\nQ\n") << c.what;
    }
}

// A soft mask is expected as soon as one pixel is not fully opaque, and none when an alpha channel
// exists but is 255 throughout. The two-page input also shows that both pages refer to the same
// image object.
TEST(StampImage, SoftMaskOnlyForRealTransparency) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"a", "b"}, 595.28, 841.89));
    auto opaque = solid(8, 4, {10, 20, 30, 255});
    write_png(dir.file("opaque.png"), 8, 4, opaque, 4);
    auto almost = opaque;
    // Four bytes for each pixel plus 3 is the alpha of pixel 5. One step below opaque is the
    // smallest transparency there is, so a check with any tolerance would miss it.
    almost[4 * 5 + 3] = 254;
    write_png(dir.file("almost.png"), 8, 4, almost, 4);
    write_webp(dir.file("alpha.webp"), 8, 4, almost, 4);
    {
        // A palette image whose transparency sits in a tRNS chunk: entry 1 is fully transparent.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 8;
        image.height = 4;
        image.format = PNG_FORMAT_RGBA_COLORMAP;
        image.colormap_entries = 2;
        const uint8_t colormap[] = {200, 0, 0, 255, 0, 0, 0, 0};
        // Each of the 32 pixels uses entry 0, the opaque red, except the first, which is switched
        // to the transparent entry below.
        std::vector<uint8_t> index(32, 0);
        index[0] = 1;
        ASSERT_TRUE(png_image_write_to_file(&image, dir.file("palette.png").c_str(), 0, index.data(), 0, colormap));
    }

    struct Case {
        const char* file;
        bool smask;
    };
    for (auto c : {Case{"opaque.png", false}, Case{"almost.png", true}, Case{"alpha.webp", true},
                   Case{"palette.png", true}}) {
        auto r = stamp_image_on_pdf(dir.file("in.pdf"), dir.file(c.file), dir.file("out.pdf"),
                                    opts(StampPosition::Center));
        ASSERT_TRUE(r.has_value()) << c.file << ": " << r.error().display();
        EXPECT_EQ(r->summary, "Stamped signature/seal image on 2 page(s)");
        expect_qpdf_check(dir.file("out.pdf"));
        auto l = load(dir.file("out.pdf"));
        auto im = stamp_image(l);
        EXPECT_EQ(im.getDict().getKey("/ColorSpace").getName(), "/DeviceRGB");
        EXPECT_EQ(im.getDict().getKey("/SMask").isStream(), c.smask) << c.file;
        EXPECT_EQ(stamp_image(l, 1).getObjGen(), im.getObjGen());  // stored once
        if (c.smask) {
            auto mask = im.getDict().getKey("/SMask");
            EXPECT_EQ(mask.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
            // Decoded mask samples are one byte for each pixel in row order. In the palette file
            // pixel 0 is transparent (0) and pixel 5 opaque (255); in the other two pixel 0 is
            // opaque and pixel 5 holds 254.
            auto data = mask.getStreamData(qpdf_dl_generalized);
            const bool palette = std::string(c.file) == "palette.png";
            EXPECT_EQ(data->getBuffer()[5], palette ? 255 : 254);
            EXPECT_EQ(data->getBuffer()[0], palette ? 0 : 255);
        }
        // pdfimages lists a soft mask as an entry of its own with the type smask, which confirms
        // the result from outside the library that wrote it.
        auto list = testkit::run_command("pdfimages -list " + testkit::shell_quote(dir.file("out.pdf")) + " 2>&1").output;
        EXPECT_EQ(list.find("smask") != std::string::npos, c.smask) << list;
    }
}

// Removing the alpha has to reuse the pixel buffer rather than allocate a second one, which
// matters for large pictures. An empty alpha vector means that no mask is needed, both for RGB
// input and for RGBA that is opaque throughout.
TEST(StampImage, SplittingAlphaKeepsTheColourSamplesInPlace) {
    struct Case {
        const char* what;
        DecodedImage image;
        std::vector<uint8_t> rgb, alpha;
    };
    std::vector<Case> cases = {
        {"RGB", {2, 1, 3, false, {1, 2, 3, 4, 5, 6}}, {1, 2, 3, 4, 5, 6}, {}},
        {"opaque RGBA drops its alpha", {2, 1, 4, true, {1, 2, 3, 255, 4, 5, 6, 255}}, {1, 2, 3, 4, 5, 6}, {}},
        {"translucent RGBA", {2, 1, 4, true, {1, 2, 3, 255, 4, 5, 6, 7}}, {1, 2, 3, 4, 5, 6}, {255, 7}},
    };
    for (auto& c : cases) {
        // Taken before the move, since the image gives up its vector in the call. Moving a vector
        // keeps its storage, so the same address afterwards shows that the colour samples were
        // packed together in place.
        const uint8_t* buffer = c.image.pixels.data();
        SplitImage split = split_alpha(std::move(c.image));
        EXPECT_EQ(split.rgb.data(), buffer) << c.what;
        EXPECT_EQ(split.rgb, c.rgb) << c.what;
        EXPECT_EQ(split.alpha, c.alpha) << c.what;
        EXPECT_EQ(split.width, 2u) << c.what;
    }
}

// The longer side is limited to 2048 and the other follows, rounded to the nearest pixel: 4000 x
// 1000 becomes 2048 x 512, 10 x 3000 gives 6.83 and so 7, and 2049 x 10 gives 9.995 and so 10,
// where cutting off would give 9. A picture of exactly 2048 x 2048 is left at its size.
TEST(StampImage, ReductionAndStorage) {
    struct Case {
        uint32_t w, h, want_w, want_h;
    };
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"a"}));
    for (auto c : {Case{4000, 1000, 2048, 512}, Case{2048, 2048, 2048, 2048}, Case{2049, 10, 2048, 10},
                   Case{10, 3000, 7, 2048}}) {
        write_jpeg(dir.file("pic.jpg"), c.w, c.h, solid(c.w, c.h, {0, 128, 255}));
        auto r = stamp_image_on_pdf(dir.file("in.pdf"), dir.file("pic.jpg"), dir.file("out.pdf"),
                                    opts(StampPosition::Center));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        auto l = load(dir.file("out.pdf"));
        auto im = stamp_image(l);
        EXPECT_EQ(im.getDict().getKey("/Width").getIntValue(), c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(im.getDict().getKey("/Height").getIntValue(), c.want_h) << c.w << "x" << c.h;
        // A JPEG comes back as Flate-compressed samples, not as JPEG.
        EXPECT_EQ(im.getDict().getKey("/Filter").getName(), "/FlateDecode");
        // Three bytes for each pixel and no padding at the row ends, so the size must match
        // exactly.
        EXPECT_EQ(im.getStreamData(qpdf_dl_generalized)->getSize(), size_t{c.want_w} * c.want_h * 3);
    }
    // The triangle filter keeps a flat colour flat, alpha included.
    for (auto [w, h] : {std::pair{4000u, 1000u}, std::pair{2049u, 10u}, std::pair{10u, 3000u}}) {
        DecodedImage flat{w, h, 4, true, solid(w, h, {0, 128, 255, 255})};
        // The samples are compared exactly, edges included, so filter weights that do not add up
        // to a whole would show as a value off by one. Alpha matters most here: 254 in place of
        // 255 would make an opaque picture need a soft mask.
        DecodedImage small = resize_to_fit(flat, 2048, 2048);
        EXPECT_EQ(small.pixels, solid(small.width, small.height, {0, 128, 255, 255})) << w << "x" << h;
    }
}

TEST(StampImage, DecodingFollowsTheExtension) {
    TempDir dir;
    auto px = solid(3, 2, {1, 2, 3});
    write_png(dir.file("real.png"), 3, 2, px, 3);
    testkit::write_file(dir.file("png_named.jpg"), testkit::read_file(dir.file("real.png")));
    testkit::write_file(dir.file("picture.PNG"), testkit::read_file(dir.file("real.png")));
    testkit::write_file(dir.file("png_named.bmp"), testkit::read_file(dir.file("real.png")));
    testkit::write_file(dir.file("png_named.webp"), testkit::read_file(dir.file("real.png")));
    testkit::write_file(dir.file("noext"), testkit::read_file(dir.file("real.png")));
    testkit::write_file(dir.file("real.bmp"), bmp_bytes(3, 2, px));
    testkit::write_file(dir.file("huge.png"), png_declaring(20000, 20000));
    testkit::write_file(dir.file("huge.bmp"), bmp_bytes(20000, 20000, {}, false));
    {
        // Lossless WebP header: 16383 x 16383.
        const uint32_t bits = 16382u | (16382u << 14);
        std::string vp8l = std::string("\x2f", 1) + le32(bits) + std::string(8, '\0');
        testkit::write_file(dir.file("huge.webp"),
                            "RIFF" + le32(uint32_t(12 + vp8l.size())) + "WEBPVP8L" + le32(uint32_t(vp8l.size())) + vp8l);
        // JPEG frame header of 60000 x 60000 and a scan header, nothing else.
        std::string sof = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\xEA\x60\xEA\x60\x03"
                                      "\x01\x11\x00\x02\x11\x00\x03\x11\x00", 21);
        std::string sos = std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
        testkit::write_file(dir.file("huge.jpg"), sof + sos);
    }
    write_webp(dir.file("real.webp"), 3, 2, px, 3);
    write_jpeg(dir.file("real.jpeg"), 3, 2, px);

    struct Case {
        const char* file;
        bool ok;
    };
    for (auto c : {Case{"real.png", true}, Case{"picture.PNG", true}, Case{"real.bmp", true}, Case{"real.webp", true},
                   Case{"real.jpeg", true}, Case{"png_named.jpg", false}, Case{"png_named.bmp", false},
                   Case{"png_named.webp", false}, Case{"noext", false},
                   Case{"huge.png", false}, Case{"huge.bmp", false}, Case{"huge.webp", false},
                   Case{"huge.jpg", false}}) {
        auto r = decode_image_file(dir.file(c.file));
        EXPECT_EQ(r.has_value(), c.ok) << c.file;
        if (r) {
            EXPECT_EQ(r->width, 3u);
            EXPECT_EQ(r->height, 2u);
            EXPECT_FALSE(r->has_alpha);
            if (std::string(c.file) != "real.jpeg") {
                EXPECT_EQ(r->pixels, px) << c.file;
            }
        } else {
            EXPECT_EQ(r.error().code(), "IMAGE_DECODE_FAILED");
            EXPECT_EQ(r.error().detail().rfind(dir.file(c.file) + ": ", 0), 0u) << r.error().detail();
        }
    }
    for (const char* huge : {"huge.png", "huge.bmp", "huge.webp", "huge.jpg"})
        EXPECT_NE(decode_image_file(dir.file(huge)).error().detail().find("limit"), std::string::npos) << huge;

    // The image is tested before the PDF: a bad image is reported even when the PDF is junk.
    testkit::write_file(dir.file("junk.pdf"), "junk");
    auto r = stamp_image_on_pdf(dir.file("junk.pdf"), dir.file("png_named.jpg"), dir.file("out.pdf"),
                                opts(StampPosition::Center));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "IMAGE_DECODE_FAILED");
    r = stamp_image_on_pdf(dir.file("junk.pdf"), dir.file("real.png"), dir.file("out.pdf"), opts(StampPosition::Center));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "PDF_INVALID");
    testkit::write_file(dir.file("empty.pdf"), testkit::zero_page_pdf());
    r = stamp_image_on_pdf(dir.file("empty.pdf"), dir.file("real.png"), dir.file("out.pdf"), opts(StampPosition::Center));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "The PDF file is invalid, damaged, or unsupported: Document has zero pages");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
}

// Checks the placement in the rendered page rather than in the operators, which would also reveal
// a flipped axis. The expected centre is about 0.160 of the width and 0.113 of the height from the
// nearest edges, with y counted downwards as in the raster.
TEST(StampImage, EachCornerLandsInItsCorner) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"body"}, 595.28, 841.89));
    write_png(dir.file("red.png"), 40, 40, solid(40, 40, {255, 0, 0}), 3);
    struct Case {
        StampPosition pos;
        double fx, fy;  // expected centre as a fraction of the raster, from the top-left
    };
    // 20 % of 595.28 = 119 pt square, 36 pt margin: centre at 36 + 59.5 = 95.5 pt from two edges.
    const double ex = 95.5 / 595.28, ey = 95.5 / 841.89;
    for (auto c : {Case{StampPosition::TopLeft, ex, ey}, Case{StampPosition::TopRight, 1 - ex, ey},
                   Case{StampPosition::BottomLeft, ex, 1 - ey}, Case{StampPosition::BottomRight, 1 - ex, 1 - ey},
                   Case{StampPosition::Center, 0.5, 0.5}}) {
        auto o = opts(c.pos);
        o.opacity = 1;
        ASSERT_TRUE(stamp_image_on_pdf(dir.file("in.pdf"), dir.file("red.png"), dir.file("out.pdf"), o).has_value());
        auto img = render(dir.file("out.pdf"), 1, 36, dir);
        auto red = [](std::array<int, 3> p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; };
        // Sums the coordinates of the red pixels, and dividing by their number gives the centre of
        // the stamp. The square is about 59.5 pixels wide at 36 dpi, so some 3500 red pixels are
        // expected; the floor of 1000 rules out a stray patch and a division by zero. The
        // tolerance of 0.02 is about 6 pixels across and 8 down.
        long sx = 0, sy = 0, n = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (red(img.at(x, y))) sx += x, sy += y, ++n;
        ASSERT_GT(n, 1000) << static_cast<int>(c.pos);
        EXPECT_NEAR(double(sx) / n / img.width, c.fx, 0.02) << static_cast<int>(c.pos);
        EXPECT_NEAR(double(sy) / n / img.height, c.fy, 0.02) << static_cast<int>(c.pos);
    }
}

// The second run works on the output of the first, where the usual resource name is already taken.
// It has to choose a new name, because reusing the old one would make the first stamp show the
// second picture.
TEST(StampImage, StampingTwiceKeepsTheFirstImage) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"body"}));
    write_png(dir.file("red.png"), 4, 4, solid(4, 4, {255, 0, 0}), 3);
    write_png(dir.file("blue.png"), 4, 4, solid(4, 4, {0, 0, 255}), 3);
    ASSERT_TRUE(stamp_image_on_pdf(dir.file("in.pdf"), dir.file("red.png"), dir.file("one.pdf"),
                                   opts(StampPosition::TopLeft)).has_value());
    ASSERT_TRUE(stamp_image_on_pdf(dir.file("one.pdf"), dir.file("blue.png"), dir.file("two.pdf"),
                                   opts(StampPosition::BottomRight)).has_value());
    expect_qpdf_check(dir.file("two.pdf"));
    auto l = load(dir.file("two.pdf"));
    EXPECT_NE(overlay_of(l.pages[0]).find("/Im_LMDSTAMP1 Do"), std::string::npos);
    auto first = stamp_image(l, 0, "/Im_LMDSTAMP").getStreamData(qpdf_dl_generalized);
    auto second = stamp_image(l, 0, "/Im_LMDSTAMP1").getStreamData(qpdf_dl_generalized);
    // Samples are stored as red, green, blue, so byte 0 is the red of the first pixel and byte 2
    // its blue.
    EXPECT_EQ(first->getBuffer()[0], 255);
    EXPECT_EQ(second->getBuffer()[2], 255);
    auto img = render(dir.file("two.pdf"), 1, 36, dir);
    // The 36 pt margin is 18 pixels at 36 dpi, so a point 20 pixels from both edges lies just
    // inside each stamp.
    EXPECT_TRUE(near_color(img.at(20, 20), {255, 0, 0}));
    EXPECT_TRUE(near_color(img.at(img.width - 20, img.height - 20), {0, 0, 255}));
}
