// 16-bit PNG samples reach the PDF with the brightness the file means, in both image paths.
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include "pdf/convert.hpp"
#include "pdf/image_stamp.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {

enum class Colour { None, Gamma22, Srgb, Linear };

// A w x h 16-bit RGB PNG of one grey sample value, with the chosen colour chunk.
void write_png16(const std::string& path, uint32_t w, uint32_t h, uint16_t value, Colour colour) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_TRUE(png && info);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        FAIL() << "libpng failed writing " << path;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, w, h, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    switch (colour) {
        case Colour::None: break;
        case Colour::Gamma22: png_set_gAMA_fixed(png, info, 45455); break;
        case Colour::Srgb: png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL); break;
        case Colour::Linear: png_set_gAMA_fixed(png, info, 100000); break;
    }
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian.
    std::vector<png_byte> row(size_t{w} * 3 * 2);
    for (size_t i = 0; i < row.size(); i += 2) row[i] = png_byte(value >> 8), row[i + 1] = png_byte(value & 0xFF);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

// Grey level at the centre of the rendered first page.
int centre_grey(const std::string& pdf, const TempDir& dir) {
    Raster r = render(pdf, 1, 72, dir);
    if (r.width == 0) return -1;
    auto px = r.at(r.width / 2, r.height / 2);
    EXPECT_LE(std::abs(px[0] - px[1]) + std::abs(px[1] - px[2]), 4) << "not grey";
    return px[1];
}

}  // namespace

TEST(PngGamma, SixteenBitSamplesKeepTheirBrightness) {
    struct Case {
        const char* what;
        Colour colour;
        int grey;  // expected 8-bit sRGB value for the 16-bit sample 32768
    };
    // Without a colour chunk the samples are taken as sRGB-encoded, as viewers show them; gAMA 1/2.2
    // is close enough to sRGB to give the same; only a gAMA of 1.0 declares linear light.
    const std::vector<Case> cases = {
        {"no gAMA or sRGB", Colour::None, 128},
        {"gAMA 1/2.2", Colour::Gamma22, 128},
        {"sRGB chunk", Colour::Srgb, 128},
        {"gAMA 1.0 (linear light)", Colour::Linear, 187},  // half of linear light is 187.5 in sRGB
    };
    TempDir dir;
    testkit::write_file(dir.file("page.pdf"), testkit::text_pdf({""}, 200, 200));
    const ImageStampOptions stamp = centred_stamp(80);
    for (const auto& c : cases) {
        const std::string png = dir.file("grey.png");
        write_png16(png, 40, 40, 32768, c.colour);
        ASSERT_TRUE(images_to_pdf({png}, ImageToPdfMode::FitImage, dir.file("converted.pdf")).has_value()) << c.what;
        // libpng's curves and the JPEG re-encoding may each move a flat grey by a step.
        EXPECT_NEAR(centre_grey(dir.file("converted.pdf"), dir), c.grey, 2) << "images to PDF, " << c.what;
        auto r = stamp_image_on_pdf(dir.file("page.pdf"), png, dir.file("stamped.pdf"), stamp);
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
        EXPECT_NEAR(centre_grey(dir.file("stamped.pdf"), dir), c.grey, 2) << "image stamp, " << c.what;
    }
}
