// Helpers shared by the stamping and conversion tests: reading back outputs, rendering, oracles.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "testkit.hpp"

namespace lumadoc::stamptest {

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

inline Raster render(const std::string& pdf, int page, int dpi, const testkit::TempDir& dir) {
    std::string base = dir.file("render_p" + std::to_string(page));
    auto r = testkit::run_command("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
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

inline bool near_color(std::array<int, 3> px, std::array<int, 3> want, int tol = 40) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(px[i] - want[i]) > tol) return false;
    return true;
}

}  // namespace lumadoc::stamptest
