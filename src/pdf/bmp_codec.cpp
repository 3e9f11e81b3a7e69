// BMP through stb_image, with the checks stb leaves out.
#include <climits>
#include <memory>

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

// Where an uncompressed BMP's last pixel row ends, as its headers lay the rows out from the pixel
// data offset (the last row may go without its padding); 0 when the headers are too short to say.
uint64_t bmp_rows_end(const std::string& data) {
    if (data.size() < 30) return 0;
    auto le = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<uint8_t>(data[at + static_cast<size_t>(i)]);
        return v;
    };
    const bool core = le(14, 4) == 12;  // the old header with 16-bit sizes
    const uint64_t width = core ? le(18, 2) : le(18, 4), bpp = core ? le(24, 2) : le(28, 2);
    const int64_t height = core ? static_cast<int64_t>(le(20, 2)) : static_cast<int32_t>(le(22, 4));
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    if (rows == 0) return 0;
    const uint64_t row = (width * bpp + 7) / 8, stride = (row + 3) / 4 * 4;
    return le(10, 4) + stride * (rows - 1) + row;
}

}  // namespace

Result<DecodedImage> decode_bmp(std::string_view path, const std::string& data) {
    if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') return decode_error(path, "not a BMP file");
    if (data.size() > static_cast<size_t>(INT32_MAX)) return decode_error(path, "file too large");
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
