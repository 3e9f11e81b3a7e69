// JPEG through libjpeg-turbo: decoding (Exif orientation, CMYK, data that ends early judged) and
// baseline encoding.
#include <cstring>
#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>

#include "pdf/exif_orientation.hpp"
#include "pdf/image_decoders.hpp"
#include "pdf/jpeg_errors.hpp"
#include "pdf/jpeg_scans.hpp"

namespace lumadoc::pdf {

namespace {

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

}  // namespace

// No C++ object is created between setjmp and a possible longjmp: the buffers live behind
// pointers made before it. Rows go straight to their upright place, so a turned photo takes no
// second buffer.

Result<DecodedImage> decode_jpeg(std::string_view path, const std::string& data) {
    auto out = std::make_unique<DecodedImage>();
    auto row = std::make_unique<std::vector<uint8_t>>();
    auto watch = std::make_unique<ScanWatch>();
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
    // Scans are read whole first where they can leave part of the picture out unnoticed.
    info.buffered_image = info.arith_code || jpeg_has_multiple_scans(&info);
    jpeg_start_decompress(&info);
    if (info.buffered_image) {
        read_all_scans(info, *watch, data);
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
