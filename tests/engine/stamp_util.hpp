// Helpers shared by the stamping and conversion tests: reading back outputs, rendering, oracles.
#pragma once

#include <cctype>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/types_v2.hpp"
#include "testkit.hpp"

namespace lumadoc::stamptest {

// The options of the worked example: page numbers in the footer, Bates numbers top right.
// A fully opaque image stamp in the middle of the page, `width_percent` of its width, no margin.
inline pdf::ImageStampOptions centred_stamp(double width_percent) {
    pdf::ImageStampOptions o;
    o.position = pdf::StampPosition::Center;
    o.width_percent = width_percent;
    o.opacity = 1;
    o.margin_pt = 0;
    return o;
}

inline pdf::HeaderFooterOptions example_header_footer() {
    using pdf::HeaderFooterOptions;
    HeaderFooterOptions o;
    o.header_right = "{bates}";
    o.footer_center = "Page {page} of {total}";
    o.bates_prefix = "DOC-";
    o.bates_start = 1;
    o.bates_digits = 4;
    o.start_number = 1;
    o.font_size = 10;
    o.margin_pt = 28;
    o.color_hex = "#475569";
    o.opacity = 1;
    return o;
}

// A parsed output file (keeps its own QPDF).
struct Loaded {
    std::unique_ptr<QPDF> q;
    std::vector<QPDFObjectHandle> pages;
};

inline Loaded load(const std::string& path) {
    Loaded l;
    l.q = std::make_unique<QPDF>();
    l.q->setSuppressWarnings(true);
    l.q->processFile(path.c_str());
    l.pages = l.q->getAllPages();
    return l;
}

// The decoded data of each stream in the page's Contents, in order.
inline std::vector<std::string> content_streams(QPDFObjectHandle page) {
    std::vector<std::string> out;
    QPDFObjectHandle c = page.getKey("/Contents");
    auto take = [&](QPDFObjectHandle s) {
        if (!s.isStream()) return;
        auto buf = s.getStreamData(qpdf_dl_generalized);
        out.emplace_back(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    };
    if (c.isArray())
        for (auto& item : c.aitems()) take(item);
    else
        take(c);
    return out;
}

// The overlay a stamp added last to the page, without the "Q" that closes the page's bracket;
// "<not stamped>" when the page has no opener, own content and overlay.
inline std::string overlay_of(QPDFObjectHandle page) {
    auto streams = content_streams(page);
    if (streams.size() < 3) return "<not stamped>";
    EXPECT_EQ(streams.front(), "q\n");
    EXPECT_EQ(streams.back().substr(0, 2), "Q\n");
    return streams.back().substr(2);
}

// The samples of the picture the image stamp stored on the first page (stored losslessly, so
// they are the decoder's own pixels, reduced only past 2048 pixels a side).
inline std::string stamped_samples(const std::string& path) {
    Loaded l = load(path);
    auto image = l.pages[0].getKey("/Resources").getKey("/XObject").getKey("/Im_LMDSTAMP");
    auto buf = image.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()};
}

// The samples of a binary PPM (P6, maxval 255) that a tool wrote; empty when it is not one.
inline std::string ppm_samples(const std::string& ppm, uint32_t* w = nullptr, uint32_t* h = nullptr) {
    size_t pos = 2;
    auto next_int = [&]() {
        while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
        uint32_t v = 0;
        while (pos < ppm.size() && ppm[pos] >= '0' && ppm[pos] <= '9') v = v * 10 + uint32_t(ppm[pos++] - '0');
        return v;
    };
    if (ppm.substr(0, 2) != "P6") return {};
    const uint32_t pw = next_int(), ph = next_int(), max = next_int();
    if (max != 255) return {};
    if (w) *w = pw;
    if (h) *h = ph;
    return ppm.substr(pos + 1);
}

inline void expect_qpdf_check(const std::string& path) {
    auto r = testkit::run_command("qpdf --check " + testkit::shell_quote(path) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
}

inline std::string pdftotext(const std::string& path, int page = 0) {
    std::string range = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return testkit::run_command("pdftotext -layout" + range + " " + testkit::shell_quote(path) + " - 2>/dev/null").output;
}

// An RGB raster of one page at the given resolution.
struct Raster {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Pixels in [x0,x1) x [y0,y1) (top-left origin) that pass the test.
    template <class F>
    int count(int x0, int y0, int x1, int y1, F&& pred) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (pred(at(x, y))) ++n;
        return n;
    }
};

// With `cropbox`, only the page's visible box is rendered, as viewers show it.
inline Raster render(const std::string& pdf, int page, int dpi, const testkit::TempDir& dir, bool cropbox = false) {
    std::string base = dir.file("render_p" + std::to_string(page));
    auto r = testkit::run_command("pdftoppm" + std::string(cropbox ? " -cropbox" : "") + " -r " + std::to_string(dpi) +
                                  " -f " + std::to_string(page) + " -l " +
                                  std::to_string(page) + " -singlefile " + testkit::shell_quote(pdf) + " " +
                                  testkit::shell_quote(base) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    std::string ppm = testkit::read_file(base + ".ppm");
    Raster out;
    // P6\n<w> <h>\n255\n<data>
    size_t pos = 2;
    auto next_int = [&]() {
        while (pos < ppm.size() && (ppm[pos] == ' ' || ppm[pos] == '\n' || ppm[pos] == '\r' || ppm[pos] == '\t')) ++pos;
        int v = 0;
        while (pos < ppm.size() && ppm[pos] >= '0' && ppm[pos] <= '9') v = v * 10 + (ppm[pos++] - '0');
        return v;
    };
    out.width = next_int();
    out.height = next_int();
    next_int();
    ++pos;
    out.rgb.assign(ppm.begin() + static_cast<long>(pos), ppm.end());
    EXPECT_EQ(out.rgb.size(), static_cast<size_t>(out.width) * out.height * 3);
    return out;
}

// Where the pixels that pass a test lie in a region: their count, bounding box, centroid and the
// covariance of x and y (negative for a stroke rising to the right, y running down).
struct Ink {
    int n = 0, x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    double cx = 0, cy = 0, cov = 0;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

template <class F>
Ink find_ink(const Raster& img, F&& pred, int rx0, int ry0, int rx1, int ry1) {
    Ink ink;
    ink.x0 = rx1, ink.y0 = ry1;
    double sx = 0, sy = 0, sxy = 0;
    for (int y = ry0; y < ry1; ++y)
        for (int x = rx0; x < rx1; ++x)
            if (pred(img.at(x, y))) {
                ++ink.n, sx += x, sy += y, sxy += double(x) * y;
                ink.x0 = std::min(ink.x0, x), ink.x1 = std::max(ink.x1, x);
                ink.y0 = std::min(ink.y0, y), ink.y1 = std::max(ink.y1, y);
            }
    if (ink.n) ink.cx = sx / ink.n, ink.cy = sy / ink.n, ink.cov = sxy / ink.n - ink.cx * ink.cy;
    return ink;
}

template <class F>
Ink find_ink(const Raster& img, F&& pred) {
    return find_ink(img, pred, 0, 0, img.width, img.height);
}

inline bool near_color(std::array<int, 3> px, std::array<int, 3> want, int tol = 40) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(px[i] - want[i]) > tol) return false;
    return true;
}

}  // namespace lumadoc::stamptest

#include <png.h>
#include <webp/encode.h>

#include "pdf/image_codec.hpp"

namespace lumadoc::stamptest {

// Samples are RGB (channels 3) or RGBA (channels 4), rows from the top.
inline void write_png(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& px, int channels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr)) << image.message;
}

inline void write_jpeg(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
    auto bytes = pdf::encode_jpeg_rgb(rgb, w, h, 90);
    ASSERT_TRUE(bytes.has_value());
    testkit::write_file(path, *bytes);
}

inline void write_webp(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& px, int channels) {
    uint8_t* out = nullptr;
    size_t n = channels == 4 ? WebPEncodeLosslessRGBA(px.data(), int(w), int(h), int(w) * 4, &out)
                             : WebPEncodeLosslessRGB(px.data(), int(w), int(h), int(w) * 3, &out);
    ASSERT_GT(n, 0u);
    testkit::write_file(path, std::string(reinterpret_cast<char*>(out), n));
    WebPFree(out);
}

inline std::string le32(uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// A 24-bit BMP of RGB samples; width and height as declared (the pixels may be left out).
inline std::string bmp_bytes(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb, bool with_pixels = true) {
    const uint32_t row = (w * 3 + 3) & ~3u;
    std::string px;
    if (with_pixels)
        for (uint32_t y = h; y-- > 0;) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
                px += {char(p[2]), char(p[1]), char(p[0])};
            }
            px.append(row - w * 3, '\0');
        }
    std::string out = "BM" + le32(54 + uint32_t(px.size())) + le32(0) + le32(54);
    out += le32(40) + le32(w) + le32(h) + std::string("\x01\x00\x18\x00", 4) + le32(0) + le32(uint32_t(px.size())) +
           le32(2835) + le32(2835) + le32(0) + le32(0);
    return out + px;
}

inline std::vector<uint8_t> solid(uint32_t w, uint32_t h, std::vector<uint8_t> pixel) {
    std::vector<uint8_t> out;
    out.reserve(size_t{w} * h * pixel.size());
    for (size_t i = 0; i < size_t{w} * h; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

}  // namespace lumadoc::stamptest
