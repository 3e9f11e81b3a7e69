// BMP through stb_image, with the checks stb leaves out.
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "pdf/image_decoders.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace lumadoc::pdf {

namespace {

uint64_t le(const std::string& data, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<uint8_t>(data[at + static_cast<size_t>(i)]);
    return v;
}

std::string le_bytes(uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The old 12-byte header (16-bit sizes, 3-byte palette entries) rewritten as the 40-byte one:
// stb reads that header's palette four entries short (none at all at 1 bit) and would take the
// missing colours from memory the file never filled. The pixels stay as they are.
std::string with_windows_header(const std::string& data) {
    const uint64_t offset = le(data, 10, 4), bpp = le(data, 24, 2);
    const uint64_t entries = bpp <= 8 && offset > 26 ? std::min<uint64_t>((offset - 26) / 3, 256) : 0;
    const uint64_t new_offset = 54 + entries * 4;
    std::string out = "BM" + le_bytes(new_offset + (data.size() - std::min<uint64_t>(offset, data.size())), 4) +
                      le_bytes(0, 4) + le_bytes(new_offset, 4);
    out += le_bytes(40, 4) + le_bytes(le(data, 18, 2), 4) + le_bytes(le(data, 20, 2), 4) + data.substr(22, 4) +
           le_bytes(0, 4) + le_bytes(0, 4) + le_bytes(2835, 4) + le_bytes(2835, 4) + le_bytes(entries, 4) + le_bytes(0, 4);
    for (uint64_t i = 0; i < entries; ++i) out += data.substr(26 + i * 3, 3) + '\0';
    if (offset < data.size()) out.append(data, offset, std::string::npos);
    return out;
}

struct PastPalette {
    uint64_t index, entries;
};

// The first pixel whose colour index is past the palette, for palette depths with fewer entries
// than the depth can name (stb would take that colour from memory the file never filled).
std::optional<PastPalette> index_past_palette(const std::string& data) {
    const uint64_t header = le(data, 14, 4), bpp = le(data, 28, 2), offset = le(data, 10, 4);
    if (bpp != 1 && bpp != 4 && bpp != 8) return std::nullopt;
    const uint64_t entries = offset > 14 + header ? (offset - 14 - header) / 4 : 0;
    if (entries == 0 || entries >= (uint64_t{1} << bpp)) return std::nullopt;  // stb refuses no palette
    const auto height = static_cast<int32_t>(le(data, 22, 4));
    const uint64_t width = le(data, 18, 4), rows = height < 0 ? -int64_t{height} : height;
    const uint64_t stride = (width * bpp + 31) / 32 * 4;
    for (uint64_t y = 0; y < rows; ++y)
        for (uint64_t x = 0; x < width; ++x) {
            const uint64_t bit = x * bpp, at = offset + y * stride + bit / 8;
            if (at >= data.size()) return std::nullopt;  // a short file is refused by its length
            const uint64_t v = (static_cast<uint8_t>(data[at]) >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
            if (v >= entries) return PastPalette{v, entries};
        }
    return std::nullopt;
}

// Where an uncompressed BMP's last pixel row ends, as its headers lay the rows out from the pixel
// data offset (the last row may go without its padding); 0 when the headers are too short to say.
uint64_t bmp_rows_end(const std::string& data) {
    if (data.size() < 30) return 0;
    const uint64_t width = le(data, 18, 4), bpp = le(data, 28, 2);
    const int64_t height = static_cast<int32_t>(le(data, 22, 4));
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    if (rows == 0) return 0;
    const uint64_t row = (width * bpp + 7) / 8, stride = (row + 3) / 4 * 4;
    return le(data, 10, 4) + stride * (rows - 1) + row;
}

}  // namespace

Result<DecodedImage> decode_bmp(std::string_view path, const std::string& file) {
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return decode_error(path, "not a BMP file");
    if (file.size() > static_cast<size_t>(INT32_MAX) - 1024) return decode_error(path, "file too large");
    const bool old_header = file.size() >= 30 && le(file, 14, 4) == 12;
    const std::string rewritten = old_header ? with_windows_header(file) : std::string();
    const std::string& data = old_header ? rewritten : file;
    auto bytes = reinterpret_cast<const stbi_uc*>(data.data());
    const int len = static_cast<int>(data.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, len, &w, &h, &comp)) return decode_error(path, stbi_failure_reason());
    // The header's fields as stb hands them over: the width unsigned, the height signed and negative
    // for rows stored top row first, which the decoder keeps in that order.
    const uint64_t width = static_cast<uint32_t>(w), rows = h < 0 ? -int64_t{h} : h;
    if (auto e = check_size(path, width, rows)) return *e;
    // The one height whose magnitude no int holds (only a zero width lets it past the bound): the
    // decoder would negate it, and refuses any side this long anyway.
    if (h == INT32_MIN) return decode_error(path, "too large");
    // The decoder reads bytes past the end as zeros: rows missing from the file would come out black.
    if (bmp_rows_end(data) > data.size()) return decode_error(path, "Premature end of BMP file");
    if (auto past = index_past_palette(data))
        return decode_error(path, fmt::format("a pixel's colour index {} is past the palette's {} entries", past->index,
                                              past->entries));
    const bool alpha = comp == 2 || comp == 4;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(bytes, len, &w, &h, &comp, alpha ? 4 : 3),
                                                     stbi_image_free);
    if (!pixels) return decode_error(path, stbi_failure_reason());
    DecodedImage out;
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    out.has_alpha = alpha;
    out.channels = alpha ? 4 : 3;
    out.pixels.assign(pixels.get(), pixels.get() + size_t{out.width} * out.height * out.channels);
    return out;
}


}  // namespace lumadoc::pdf
