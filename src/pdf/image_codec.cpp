#include "pdf/image_codec.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

#include "pdf/exif_orientation.hpp"
#include "pdf/pdf_doc.hpp"
#include "text_util.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
// Its sanity check on the summed filter weights trips for ratios close to 1 (2049 -> 2048), where
// the weights are renormalised right after anyway; checking builds would abort on it.
#define STBIR_ASSERT(x) ((void)0)
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

namespace lumadoc::pdf {

namespace {

LumadocError decode_error(std::string_view path, std::string_view reason) {
    return LumadocError::image_decode_failed(fmt::format("{}: {}", path_text(path), reason));
}

// Checked before any pixel buffer is allocated: a tiny file may declare an enormous image.
std::optional<LumadocError> check_size(std::string_view path, uint64_t w, uint64_t h) {
    if (w * h > kMaxImagePixels)
        return decode_error(path, fmt::format("image of {} x {} pixels is larger than the limit of {} pixels", w, h,
                                              kMaxImagePixels));
    return std::nullopt;
}

std::string extension_of(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

Result<DecodedImage> decode_png(std::string_view path, const std::string& data) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return decode_error(path, image.message);
    if (auto e = check_size(path, image.width, image.height)) {
        png_image_free(&image);
        return *e;
    }
    DecodedImage out;
    out.width = image.width;
    out.height = image.height;
    // The format flag also covers a transparency chunk (tRNS).
    out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    out.channels = out.has_alpha ? 4 : 3;
    image.format = out.has_alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // Without a gAMA or sRGB chunk the simplified reader takes 16-bit samples as linear light and
    // brightens them on the way to 8 bits; such files are sRGB-encoded, as viewers show them.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string reason = image.message;
        png_image_free(&image);
        return decode_error(path, reason);
    }
    png_image_free(&image);
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings that mean the image data ended before the last row: the file ran out, or a marker (an
// end marker put after a cut, say) came where scan data was due. The decoder would paint every
// row after that grey and call it decoded. (Arithmetic coding may legally end its data early and
// gives no such sign: see stuffed_rows_hold_content.)
bool data_ended_early(int code) { return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER; }

// Other warnings lose no pixel (extra bytes between segments, as cameras write them) and are
// dropped. A data loss stops the decode at once, so a header that claims far more rows than the
// file holds costs no more than the rows it has.
void jpeg_warn(j_common_ptr info, int level) {
    if (level < 0 && data_ended_early(info->err->msg_code)) jpeg_fail(info);
}

// Errors leave through a longjmp to err.jump with their message kept.
jpeg_error_mgr* quiet_jpeg_errors(JpegError& err) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_warn;
    err.message[0] = 0;
    return mgr;
}

// The first Exif segment's orientation; markers are kept only for this (jpeg_save_markers).
int jpeg_orientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1) continue;
        std::string_view body(reinterpret_cast<const char*>(m->data), m->data_length);
        if (body.substr(0, 6) == std::string_view("Exif\0\0", 6)) return exif_orientation(body);
    }
    return 1;
}

// Where the decoded pixel (x, y) goes in the upright picture: base + x * step_x + y * step_y,
// in pixels. Values 5 to 8 swap width and height.
struct OrientedWalk {
    uint32_t width = 0, height = 0;
    int64_t base = 0, step_x = 1, step_y = 0;
};

OrientedWalk oriented_walk(int orientation, uint32_t w, uint32_t h) {
    const bool swap = orientation >= 5;
    const int64_t dw = swap ? h : w, last_x = int64_t{w} - 1, last_y = int64_t{h} - 1;
    OrientedWalk o{swap ? h : w, swap ? w : h, 0, 1, dw};
    switch (orientation) {
        case 2: o = {o.width, o.height, last_x, -1, dw}; break;                       // mirrored left to right
        case 3: o = {o.width, o.height, last_y * dw + last_x, -1, -dw}; break;        // turned half round
        case 4: o = {o.width, o.height, last_y * dw, 1, -dw}; break;                  // mirrored top to bottom
        case 5: o = {o.width, o.height, 0, dw, 1}; break;                             // transposed
        case 6: o = {o.width, o.height, last_y, dw, -1}; break;                       // turned a quarter clockwise
        case 7: o = {o.width, o.height, last_x * dw + last_y, -dw, -1}; break;        // transversed
        case 8: o = {o.width, o.height, last_x * dw, -dw, 1}; break;                  // turned a quarter anticlockwise
        default: break;
    }
    return o;
}

// One decoded row (RGB, or CMYK as Adobe writes it when inverted) into the upright picture.
void store_jpeg_row(const uint8_t* line, uint32_t width, bool cmyk, bool inverted, const OrientedWalk& walk,
                    uint32_t y, uint8_t* pixels) {
    int64_t at = walk.base + int64_t{y} * walk.step_y;
    if (!cmyk && walk.step_x == 1) {
        std::memcpy(pixels + at * 3, line, size_t{width} * 3);
        return;
    }
    for (size_t x = 0; x < width; ++x, at += walk.step_x) {
        uint8_t* dst = pixels + at * 3;
        if (!cmyk) {
            std::memcpy(dst, line + x * 3, 3);
            continue;
        }
        unsigned c = line[x * 4], m = line[x * 4 + 1], yy = line[x * 4 + 2], k = line[x * 4 + 3];
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        dst[0] = static_cast<uint8_t>((c * k + 127) / 255);
        dst[1] = static_cast<uint8_t>((m * k + 127) / 255);
        dst[2] = static_cast<uint8_t>((yy * k + 127) / 255);
    }
}

// Every block of a Huffman-coded image takes at least one code of at least one bit. Scan data
// (all that follows the first scan header) too short for that cannot hold every row, however many
// the header claims, and is refused before the pixels are allocated.
bool scan_data_too_short(const jpeg_decompress_struct& info) {
    if (info.arith_code) return false;
    uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return uint64_t{info.src->bytes_in_buffer} * 8 < blocks;
}

// Zigzag position -> coefficient index in a block.
constexpr int kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// An arithmetic-coded scan may end its data before its last blocks: the encoder drops trailing
// zero bytes and the decoder reads zeros from the marker on. Data cut short and closed with a
// marker reads the same way, and the zeros then make up rows of noise. Told apart by what the
// rows read wholly from zeros hold: nothing in a file that ends so (a flat area; the decoder's
// 16-bit look-ahead lets a few coefficients spill over), much in a cut one. Counted in the scan's
// own part of the blocks: changes of the DC value, non-zero coefficients of its band, and for a
// DC refinement every block (its bit is never free). A cut whose zeros read as one flat colour
// looks like a whole file and passes.
constexpr uint64_t kStuffedContentAllowance = 64;

uint64_t content_from_row(jpeg_decompress_struct& info, JDIMENSION imcu_row) {
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);  // the buffered image's own, nothing read
    const bool dc_refine = info.Ss == 0 && info.Ah != 0;
    uint64_t found = 0;
    for (int k = 0; k < info.comps_in_scan; ++k) {
        jpeg_component_info* comp = info.cur_comp_info[k];
        JCOEF dc = 0;
        bool first = true;
        for (JDIMENSION r = imcu_row * comp->v_samp_factor; r < comp->height_in_blocks; ++r) {
            JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                              arrays[comp->component_index], r, 1, FALSE);
            for (JDIMENSION x = 0; x < comp->width_in_blocks; ++x) {
                const JCOEF* block = row[0][x];
                if (dc_refine) {
                    ++found;
                    continue;
                }
                if (info.Ss == 0) {
                    if (!first && block[0] != dc) ++found;
                    dc = block[0];
                    first = false;
                }
                for (int z = std::max(info.Ss, 1); z <= info.Se; ++z) found += block[kNaturalOrder[z]] != 0;
            }
        }
    }
    return found;
}

// Reads every scan of a buffered-image decode, refusing one whose data ran into a marker while
// whole rows of it were left and those rows hold content (see above).
bool stuffed_rows_hold_content(jpeg_decompress_struct& info) {
    constexpr JDIMENSION kNone = ~JDIMENSION{0};
    JDIMENSION stuffed_from = kNone;  // the first row read wholly from zeros
    for (;;) {
        const int step = jpeg_consume_input(&info);
        if (step == JPEG_REACHED_EOI || step == JPEG_SUSPENDED) return false;
        const int marker = info.unread_marker;
        const bool restart = marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;  // read at the next block
        if (step == JPEG_ROW_COMPLETED && marker != 0 && !restart && stuffed_from == kNone)
            stuffed_from = info.input_iMCU_row;
        if (step != JPEG_SCAN_COMPLETED || stuffed_from == kNone) continue;
        if (content_from_row(info, stuffed_from) > kStuffedContentAllowance) return true;
        stuffed_from = kNone;
    }
}

// No C++ object is created between setjmp and a possible longjmp: the buffers live behind
// pointers made before it. Rows go straight to their upright place, so a turned photo takes no
// second buffer.
Result<DecodedImage> decode_jpeg(std::string_view path, const std::string& data) {
    auto out = std::make_unique<DecodedImage>();
    auto row = std::make_unique<std::vector<uint8_t>>();
    jpeg_decompress_struct info;
    JpegError err;
    info.err = quiet_jpeg_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return decode_error(path, err.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    const uint64_t w = info.image_width, h = info.image_height;
    if (w * h > kMaxImagePixels || scan_data_too_short(info)) {
        jpeg_destroy_decompress(&info);
        if (auto e = check_size(path, w, h)) return *e;
        return decode_error(path, "Premature end of JPEG file");
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Arithmetic-coded scans are read whole first, so their coefficients can be judged.
    info.buffered_image = info.arith_code;
    jpeg_start_decompress(&info);
    if (info.buffered_image) {
        if (stuffed_rows_hold_content(info)) {
            info.err->msg_code = JWRN_HIT_MARKER;
            jpeg_fail(reinterpret_cast<j_common_ptr>(&info));
        }
        jpeg_start_output(&info, info.input_scan_number);
    }
    const OrientedWalk walk = oriented_walk(jpeg_orientation(info), info.output_width, info.output_height);
    out->width = walk.width;
    out->height = walk.height;
    out->channels = 3;
    out->pixels.resize(size_t{out->width} * out->height * 3);
    row->resize(size_t{info.output_width} * static_cast<size_t>(info.output_components));
    // Adobe writes CMYK JPEGs inverted; that is what nearly every CMYK JPEG is.
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < info.output_height) {
        unsigned char* line = row->data();
        const uint32_t y = info.output_scanline;
        jpeg_read_scanlines(&info, &line, 1);
        store_jpeg_row(line, info.output_width, cmyk, inverted, walk, y, out->pixels.data());
    }
    if (info.buffered_image) jpeg_finish_output(&info);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return std::move(*out);
}

Result<DecodedImage> decode_webp(std::string_view path, const std::string& data) {
    WebPBitstreamFeatures features;
    auto data_ptr = reinterpret_cast<const uint8_t*>(data.data());
    if (WebPGetFeatures(data_ptr, data.size(), &features) != VP8_STATUS_OK)
        return decode_error(path, "not a valid WebP image");
    if (auto e = check_size(path, static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height)))
        return *e;
    if (features.has_animation) return decode_error(path, "animated WebP images are not supported");
    DecodedImage out;
    out.width = static_cast<uint32_t>(features.width);
    out.height = static_cast<uint32_t>(features.height);
    out.has_alpha = features.has_alpha != 0;
    out.channels = out.has_alpha ? 4 : 3;
    const size_t stride = size_t{out.width} * out.channels;
    out.pixels.resize(stride * out.height);
    uint8_t* ok = out.has_alpha
                      ? WebPDecodeRGBAInto(data_ptr, data.size(), out.pixels.data(), out.pixels.size(), static_cast<int>(stride))
                      : WebPDecodeRGBInto(data_ptr, data.size(), out.pixels.data(), out.pixels.size(), static_cast<int>(stride));
    if (!ok) return decode_error(path, "the WebP data could not be decoded");
    return out;
}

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

}  // namespace

Result<DecodedImage> decode_image_file(std::string_view path) {
    const std::string ext = extension_of(path);
    Result<DecodedImage> (*decoder)(std::string_view, const std::string&) = nullptr;
    if (ext == "png") decoder = decode_png;
    else if (ext == "jpg" || ext == "jpeg") decoder = decode_jpeg;
    else if (ext == "webp") decoder = decode_webp;
    else if (ext == "bmp") decoder = decode_bmp;
    else return decode_error(path, "the image format could not be determined from the file extension");
    const std::string data = LMD_TRY(read_whole_file(path));
    try {
        return decoder(path, data);
    } catch (const std::bad_alloc&) {
        return out_of_memory(path, "to decode it");
    }
}

DecodedImage resize_to_fit(const DecodedImage& image, uint32_t max_w, uint32_t max_h) {
    const double ratio = std::min(double(max_w) / image.width, double(max_h) / image.height);
    auto side = [&](uint32_t v) {
        double r = std::round(v * ratio);
        return r < 1 ? 1u : static_cast<uint32_t>(r);
    };
    DecodedImage out;
    out.width = side(image.width);
    out.height = side(image.height);
    out.channels = image.channels;
    out.has_alpha = image.has_alpha;
    out.pixels.resize(size_t{out.width} * out.height * out.channels);
    stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
                               out.pixels.data(), static_cast<int>(out.width), static_cast<int>(out.height), 0,
                               image.channels, image.channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

DecodedImage flatten_on_white(DecodedImage image) {
    if (image.channels != 4) return image;
    const size_t count = size_t{image.width} * image.height;
    uint8_t* px = image.pixels.data();
    // Pixel i moves from offset 4i to 3i, never past a pixel still to be read.
    for (size_t i = 0; i < count; ++i) {
        const unsigned a = px[i * 4 + 3];
        for (size_t c = 0; c < 3; ++c)
            px[i * 3 + c] = static_cast<uint8_t>((px[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
    image.pixels.resize(count * 3);
    image.channels = 3;
    return image;
}

SplitImage split_alpha(DecodedImage image) {
    SplitImage out;
    out.width = image.width;
    out.height = image.height;
    if (image.channels == 4) {
        const size_t count = size_t{image.width} * image.height;
        std::vector<uint8_t> alpha(count);
        bool translucent = false;
        uint8_t* px = image.pixels.data();
        // As in flatten_on_white: pixel i moves from offset 4i to 3i.
        for (size_t i = 0; i < count; ++i) {
            alpha[i] = px[i * 4 + 3];
            translucent |= alpha[i] != 255;
            for (size_t c = 0; c < 3; ++c) px[i * 3 + c] = px[i * 4 + c];
        }
        image.pixels.resize(count * 3);
        if (translucent) out.alpha = std::move(alpha);  // else dropped: no soft mask
    }
    out.rgb = std::move(image.pixels);
    return out;
}

namespace {

struct JpegSink {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

}  // namespace

Result<std::string> encode_jpeg_rgb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, int quality) {
    auto sink = std::make_unique<JpegSink>();
    jpeg_compress_struct info;
    JpegError err;
    info.err = quiet_jpeg_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(sink->buffer);
        return LumadocError::image_decode_failed(err.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &sink->buffer, &sink->size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);  // baseline tables
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto line = const_cast<unsigned char*>(rgb.data() + size_t{info.next_scanline} * width * 3);
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(sink->buffer), sink->size);
    std::free(sink->buffer);
    return out;
}

}  // namespace lumadoc::pdf
