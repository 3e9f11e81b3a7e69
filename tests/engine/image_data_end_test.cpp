// PNG, WebP and BMP files whose pixel data ends before their last row are refused, not drawn with
// made-up rows.
#include <zlib.h>

#include <gtest/gtest.h>

#include "pdf/image_codec.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {

constexpr uint32_t kW = 63, kH = 40;  // 63 RGB pixels: a BMP row of 189 bytes and 3 of padding

std::vector<uint8_t> noise(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7919 + i / 97) % 251);
    return px;
}

std::string be32(uint32_t v) { return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }

std::string png_chunk(const std::string& type, const std::string& body) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(uint32_t(body.size())) + type + body + be32(uint32_t(crc));
}

// A PNG of the picture rebuilt from its header and its image data, either of them changed.
struct PngParts {
    std::string header, data;
    std::string file() const {
        return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", data) + png_chunk("IEND", "");
    }
};

PngParts png_parts(const TempDir& dir) {
    write_png(dir.file("whole.png"), kW, kH, noise(kW, kH), 3);
    const std::string png = testkit::read_file(dir.file("whole.png"));
    PngParts parts;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                             uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        const std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") parts.header = png.substr(at + 8, len);
        if (type == "IDAT") parts.data += png.substr(at + 8, len);
        at += 12 + len;
    }
    return parts;
}

std::string webp_bytes(bool lossless) {
    const auto px = noise(kW, kH);
    uint8_t* out = nullptr;
    const size_t n = lossless ? WebPEncodeLosslessRGB(px.data(), int(kW), int(kH), int(kW) * 3, &out)
                              : WebPEncodeRGB(px.data(), int(kW), int(kH), int(kW) * 3, 90, &out);
    std::string bytes(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return bytes;
}

// Cut, with the container's and the image chunk's sizes made to agree with what is left.
std::string webp_cut(const std::string& webp, size_t keep) {
    std::string out = webp.substr(0, keep);
    out.replace(4, 4, le32(uint32_t(out.size() - 8)));
    out.replace(16, 4, le32(uint32_t(out.size() - 20)));
    return out;
}

// An 8-bit BMP with a grey palette, its pixels after the palette.
std::string bmp8_bytes(uint32_t w, uint32_t h) {
    const uint32_t stride = (w + 3) & ~3u, offset = 54 + 1024;
    std::string out = "BM" + le32(offset + stride * h) + le32(0) + le32(offset);
    out += le32(40) + le32(w) + le32(h) + std::string("\x01\x00\x08\x00", 4) + le32(0) + le32(stride * h) +
           le32(2835) + le32(2835) + le32(256) + le32(0);
    for (int i = 0; i < 256; ++i) out += std::string{char(i), char(i), char(i), 0};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < stride; ++x) out += char((x * 3 + y * 5) & 0xFF);
    return out;
}

std::string with_height(std::string bmp, uint32_t h) {
    bmp.replace(22, 4, le32(h));
    return bmp;
}

}  // namespace

TEST(ImageDataEnd, PixelsEndingBeforeTheLastRowAreRefusedInEveryFormat) {
    TempDir dir;
    const PngParts png = png_parts(dir);
    PngParts png_cut = png, png_tall = png;
    png_cut.data.resize(png.data.size() / 2);
    png_tall.header.replace(4, 4, be32(kH * 2));
    const std::string lossy = webp_bytes(false), lossless = webp_bytes(true);
    const std::string bmp = bmp_bytes(kW, kH, noise(kW, kH)), bmp8 = bmp8_bytes(kW, kH);
    struct Case {
        const char* what;
        const char* ext;
        std::string bytes;
        bool refused;
        const char* reason = nullptr;  // ours, where the library's text is not the one shown
    };
    const std::vector<Case> cases = {
        {"PNG, whole", "png", png.file(), false},
        {"PNG, image data cut and the file closed", "png", png_cut.file(), true},
        {"PNG, header claims more rows", "png", png_tall.file(), true},
        {"PNG, file cut", "png", png.file().substr(0, png.file().size() / 2), true},
        {"WebP lossy, whole", "webp", lossy, false},
        {"WebP lossy, cut with its sizes made to agree", "webp", webp_cut(lossy, lossy.size() * 9 / 10), true},
        {"WebP lossless, whole", "webp", lossless, false},
        {"WebP lossless, cut with its sizes made to agree", "webp", webp_cut(lossless, lossless.size() / 2), true},
        {"BMP, whole", "bmp", bmp, false},
        {"BMP, last row without its padding", "bmp", bmp.substr(0, bmp.size() - 3), false},
        {"BMP, cut in the last row", "bmp", bmp.substr(0, bmp.size() - 4), true, "Premature end of BMP file"},
        {"BMP, cut in the middle", "bmp", bmp.substr(0, bmp.size() / 2), true, "Premature end of BMP file"},
        {"BMP, header claims more rows", "bmp", with_height(bmp, kH + 1), true, "Premature end of BMP file"},
        {"BMP, no pixels", "bmp", bmp_bytes(kW, kH, {}, false), true, "Premature end of BMP file"},
        {"8-bit BMP, whole", "bmp", bmp8, false},
        {"8-bit BMP, cut", "bmp", bmp8.substr(0, bmp8.size() - 10), true, "Premature end of BMP file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string("picture.") + c.ext);
        testkit::write_file(path, c.bytes);
        auto r = decode_image_file(path);
        EXPECT_EQ(r.has_value(), !c.refused);
        if (r) {
            EXPECT_EQ(r->width, kW);
            EXPECT_EQ(r->height, kH);
            continue;
        }
        EXPECT_EQ(r.error().code(), "IMAGE_DECODE_FAILED");
        if (c.reason) {
            EXPECT_EQ(r.error().detail(), path + ": " + c.reason);
        }
    }
}
