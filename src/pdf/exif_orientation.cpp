#include "pdf/exif_orientation.hpp"

#include <cstddef>
#include <cstdint>

namespace lumadoc::pdf {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr size_t kEntrySize = 12;

// Unsigned integers of the TIFF block in its own byte order; callers check the bounds.
struct TiffReader {
    std::string_view bytes;
    bool little_endian;

    uint32_t read(size_t at, size_t n) const {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto b = static_cast<uint8_t>(bytes[at + (little_endian ? n - 1 - i : i)]);
            v = (v << 8) | b;
        }
        return v;
    }
    uint32_t u16(size_t at) const { return read(at, 2); }
    uint32_t u32(size_t at) const { return read(at, 4); }
};

}  // namespace

int exif_orientation(std::string_view app1) {
    constexpr std::string_view kSignature("Exif\0\0", 6);
    if (app1.substr(0, kSignature.size()) != kSignature) return 1;
    const std::string_view tiff = app1.substr(kSignature.size());
    if (tiff.size() < 8) return 1;
    const std::string_view order = tiff.substr(0, 4);
    if (order != std::string_view("II*\0", 4) && order != std::string_view("MM\0*", 4)) return 1;
    const TiffReader r{tiff, order[0] == 'I'};
    const size_t ifd0 = r.u32(4);
    if (ifd0 > tiff.size() || tiff.size() - ifd0 < 2) return 1;
    const size_t count = r.u16(ifd0);
    // At most 65,535 entries, and only those that lie inside the segment.
    for (size_t i = 0, at = ifd0 + 2; i < count && tiff.size() - at >= kEntrySize; ++i, at += kEntrySize) {
        if (r.u16(at) != kOrientationTag) continue;
        if (r.u16(at + 2) != kTypeShort || r.u32(at + 4) != 1) return 1;
        const uint32_t value = r.u16(at + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

}  // namespace lumadoc::pdf
