// JPEG through libjpeg-turbo: decoding (Exif orientation, CMYK, data that ends early judged) and
// baseline encoding.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>

#include "pdf/exif_orientation.hpp"
#include "pdf/image_decoders.hpp"

namespace lumadoc::pdf {

namespace {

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
}  // namespace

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
