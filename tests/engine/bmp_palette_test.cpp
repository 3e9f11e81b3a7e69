// Palette BMPs, with the old 12-byte (OS/2) header and the Windows one: drawn in their own
// colours, and never with a colour their palette does not hold.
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

constexpr uint32_t kW = 37, kH = 11;  // odd rows: every depth pads them

// A binary PPM whose pixels use `colours` distinct colours.
std::string ppm_of(int colours) {
    std::string out = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const int i = int((x * 7 + y * 3) % uint32_t(colours));
            out += colours == 2 ? (i ? std::string("\x1E\x1E\xDC") : std::string("\xDC\x1E\x1E"))
                                : std::string{char(i * 37 % 256), char(255 - i), char(i * 11 % 256)};
        }
    return out;
}

// An 8-bit Windows BMP whose palette holds `entries` greys and whose pixels use index `top` at most.
std::string short_palette_bmp(uint32_t entries, uint8_t top) {
    const uint32_t stride = (kW + 3) & ~3u, offset = 54 + entries * 4;
    std::string out = "BM" + le32(offset + stride * kH) + le32(0) + le32(offset);
    out += le32(40) + le32(kW) + le32(kH) + std::string("\x01\x00\x08\x00", 4) + le32(0) + le32(stride * kH) +
           le32(2835) + le32(2835) + le32(entries) + le32(0);
    for (uint32_t i = 0; i < entries; ++i) out += std::string{char(i * 60), char(i * 60), char(i * 60), 0};
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < stride; ++x) out += char(x < kW ? (x * 3 + y) % (top + 1u) : 0);
    return out;
}

}  // namespace

TEST(BmpPalettes, EachHeaderAndDepthIsDrawnInItsOwnColours) {
    struct Case {
        const char* what;
        int colours;
        const char* options;  // ppmtobmp's
    };
    const std::vector<Case> cases = {
        {"old header, 1 bit", 2, "-os2 -bpp 1"},   {"old header, 4 bits", 16, "-os2 -bpp 4"},
        {"old header, 8 bits", 256, "-os2 -bpp 8"}, {"old header, 24 bits", 200, "-os2 -bpp 24"},
        {"Windows, 1 bit", 2, "-windows -bpp 1"},  {"Windows, 4 bits", 16, "-windows -bpp 4"},
        {"Windows, 8 bits", 256, "-windows -bpp 8"},
    };
    TempDir dir;
    testkit::write_file(dir.file("page.pdf"), testkit::text_pdf({"body"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ppm = ppm_of(c.colours);
        testkit::write_file(dir.file("in.ppm"), ppm);
        auto made = testkit::run_command("ppmtobmp " + std::string(c.options) + " " +
                                         testkit::shell_quote(dir.file("in.ppm")) + " > " +
                                         testkit::shell_quote(dir.file("in.bmp")) + " 2>/dev/null");
        ASSERT_EQ(made.status, 0) << "netpbm's ppmtobmp is needed (scripts/install-deps)";
        auto s = stamp_image_on_pdf(dir.file("page.pdf"), dir.file("in.bmp"), dir.file("out.pdf"), centred_stamp(50));
        ASSERT_TRUE(s.has_value()) << s.error().display();
        EXPECT_EQ(stamped_samples(dir.file("out.pdf")), ppm_samples(ppm));
    }
}

TEST(BmpPalettes, APixelPastItsPaletteIsRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* refusal;  // nullptr: drawn
    };
    const std::vector<Case> cases = {
        {"two greys, indices 0 and 1", short_palette_bmp(2, 1), nullptr},
        {"two greys, an index of 2", short_palette_bmp(2, 2), "a pixel's colour index 2 is past the palette's 2 entries"},
        {"four greys, indices to 7", short_palette_bmp(4, 7), "a pixel's colour index 6 is past the palette's 4 entries"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("picture.bmp");
        testkit::write_file(path, c.bytes);
        auto r = decode_image_file(path);
        EXPECT_EQ(r.has_value(), c.refusal == nullptr) << (r ? "" : r.error().display());
        if (r.has_value() != (c.refusal == nullptr)) continue;
        if (!r) {
            EXPECT_EQ(r.error().detail(), path + ": " + c.refusal);
            continue;
        }
        for (uint32_t y = 0; y < kH; ++y)  // stored bottom row first
            for (uint32_t x = 0; x < kW; ++x)
                EXPECT_EQ(r->pixels[(size_t{kH - 1 - y} * kW + x) * 3], (x + y) % 2 * 60);
    }
}
