#include "pdf/jpeg_scans.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpegint.h>  // the entropy decoder's entry points, which the watch wraps

#include "pdf/jpeg_errors.hpp"

namespace lumadoc::pdf {

// The same file read a second time with bytes of ones put before each marker that ends
// entropy-coded data, where the first reading gets the zeros the decoder supplies after a marker.
// What the two readings agree on came from the file's own bytes; from their first difference on,
// a segment's blocks were made from what follows its data.
struct ShadowReader {
    std::string bytes;
    jpeg_decompress_struct info{};
    JpegError err{};
    bool created = false, alive = false;
    ~ShadowReader() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

static_assert(D_MAX_BLOCKS_IN_MCU <= 10);

ScanWatch::ScanWatch() = default;
ScanWatch::~ScanWatch() = default;

namespace {

constexpr int kOnes = 8;  // bytes of ones: more than the decoder reads ahead of its decisions

bool is_restart(unsigned char m) { return m >= JPEG_RST0 && m <= JPEG_RST0 + 7; }

// Where entropy-coded data from `at` meets a marker (FF 00 is a stuffed byte, FF FF fill).
size_t next_marker(const std::string& data, size_t at) {
    for (; at + 1 < data.size(); ++at) {
        const auto m = static_cast<unsigned char>(data[at + 1]);
        if (static_cast<unsigned char>(data[at]) == 0xFF && m != 0x00 && m != 0xFF) return at;
    }
    return data.size();
}

// Copies the file with kOnes bytes of ones (each 0xFF stuffed as FF 00) before every marker met
// inside scan data: restart markers and the marker that ends each scan. Where the layout is not
// understood the rest is copied as it is, so the two readings only agree longer.
std::string with_ones_before_markers(const std::string& data) {
    std::string ones;
    for (int k = 0; k < kOnes; ++k) ones += std::string("\xFF\x00", 2);
    std::string out = data.substr(0, 2);  // SOI
    size_t i = 2;
    while (i + 4 <= data.size() && static_cast<unsigned char>(data[i]) == 0xFF) {
        const auto m = static_cast<unsigned char>(data[i + 1]);
        const size_t len = size_t{static_cast<unsigned char>(data[i + 2])} << 8 | static_cast<unsigned char>(data[i + 3]);
        if (m == JPEG_EOI || i + 2 + len > data.size()) break;
        out.append(data, i, 2 + len);
        i += 2 + len;
        while (m == 0xDA) {  // the scan's data
            const size_t j = next_marker(data, i);
            out.append(data, i, j - i);
            i = j;
            if (j >= data.size()) return out;
            out += ones;
            if (!is_restart(static_cast<unsigned char>(data[j + 1]))) break;
            out.append(data, j, 2);
            i = j + 2;
        }
    }
    out.append(data, std::min(i, data.size()), std::string::npos);
    return out;
}

// Reads the shadow to the end of its next scan; false once it has failed or ended.
bool shadow_scan(ShadowReader& s) {
    if (!s.alive) return false;
    if (setjmp(s.err.jump)) {
        s.alive = false;
        return false;
    }
    for (;;) {
        const int step = jpeg_consume_input(&s.info);
        if (step == JPEG_SCAN_COMPLETED) return true;
        if (step == JPEG_REACHED_EOI || step == JPEG_SUSPENDED) {
            s.alive = false;
            return false;
        }
    }
}

void start_shadow(ShadowReader& s, const std::string& data) {
    s.bytes = with_ones_before_markers(data);
    s.info.err = silent_jpeg_errors(s.err);
    if (setjmp(s.err.jump)) {
        s.alive = false;
        return;
    }
    jpeg_create_decompress(&s.info);
    s.created = true;
    jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(s.bytes.data()), s.bytes.size());
    jpeg_read_header(&s.info, TRUE);
    s.info.buffered_image = TRUE;
    jpeg_start_decompress(&s.info);
    s.alive = true;
}

ScanWatch& watch_of(j_decompress_ptr info) { return *static_cast<ScanWatch*>(info->client_data); }

[[noreturn]] void refuse(j_decompress_ptr info, int code) {
    info->err->msg_code = code;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    std::abort();  // error_exit leaves by longjmp
}

// The coefficients a scan codes. A sequential scan codes them all, whatever its header says (the
// decoder ignores those fields there, so a damaged header may hold anything).
struct Band {
    int Ss, Se, Ah, Al;
};

Band band_of(j_decompress_ptr info) {
    if (!info->progressive_mode) return {0, DCTSIZE2 - 1, 0, 0};
    return {info->Ss, info->Se, info->Ah, info->Al};
}

uint64_t mcus_in_scan(j_decompress_ptr info) { return uint64_t{info->MCUs_per_row} * info->MCU_rows_in_scan; }

size_t input_offset(j_decompress_ptr info) {
    return static_cast<size_t>(info->src->next_input_byte - watch_of(info).data);
}

// Coefficients that decoding set or changed in one block; for a first DC pass, a step from the
// previous block's value.
uint64_t changed(const Band& band, const JCOEF* before, const JCOEF* after, JCOEF& last_dc) {
    uint64_t n = 0;
    for (int k = band.Ss; k <= band.Se; ++k) {
        const int z = jpeg_natural_order[k];
        n += after[z] != (z == 0 && band.Ah == 0 ? last_dc : before[z]);
    }
    if (band.Ss == 0) last_dc = after[0];
    return n;
}

void start_segment(j_decompress_ptr info, ScanWatch& w) {
    w.segment_start = input_offset(info);
    w.segment_items = 0;
    w.last_dc.fill(0);
}

// Notes the MCU whose decoding met a marker (a tail runs from it to its segment's end) and what
// the segment's blocks got before it.
boolean watched_decode_mcu(j_decompress_ptr info, JBLOCKROW* blocks) {
    ScanWatch& w = watch_of(info);
    const uint64_t interval = info->restart_interval;
    if (interval && w.mcu % interval == 0) start_segment(info, w);
    const bool before = info->unread_marker != 0;
    for (int b = 0; b < info->blocks_in_MCU; ++b) std::memcpy(w.before[b], blocks[b][0], sizeof(JBLOCK));
    const boolean ok = w.decode_mcu(info, blocks);
    if (!before && info->unread_marker != 0) {
        const uint64_t total = mcus_in_scan(info);
        const uint64_t end = interval ? std::min(total, (w.mcu / interval + 1) * interval) : total;
        w.tails.push_back({w.mcu, end, w.segment_items, (input_offset(info) - w.segment_start) * 8});
    }
    const Band band = band_of(info);
    for (int b = 0; b < info->blocks_in_MCU; ++b)
        w.segment_items += changed(band, w.before[b], blocks[b][0], w.last_dc[info->MCU_membership[b]]);
    ++w.mcu;
    return ok;
}

void note_scan(j_decompress_ptr info) {
    ScanWatch& w = watch_of(info);
    if (band_of(info).Ss == 0)
        for (int c = 0; c < info->comps_in_scan; ++c) w.dc_seen[info->cur_comp_info[c]->component_index] = true;
    w.mcu = 0;
    w.tails.clear();
    start_segment(info, w);
    if (info->arith_code) {
        w.decode_mcu = info->entropy->decode_mcu;
        info->entropy->decode_mcu = watched_decode_mcu;
    }
}

void watched_start_pass(j_decompress_ptr info) {
    watch_of(info).start_pass(info);
    note_scan(info);
}

// Calls f(component, x, y) for each block of the scan's MCU that lies inside its component, in
// the order the decoder fills them.
template <class F>
void for_each_block(j_decompress_ptr info, uint64_t mcu, F&& f) {
    if (info->comps_in_scan == 1) {
        jpeg_component_info* c = info->cur_comp_info[0];
        f(c, JDIMENSION(mcu % c->width_in_blocks), JDIMENSION(mcu / c->width_in_blocks));
        return;
    }
    const auto mx = JDIMENSION(mcu % info->MCUs_per_row), my = JDIMENSION(mcu / info->MCUs_per_row);
    for (int i = 0; i < info->comps_in_scan; ++i) {
        jpeg_component_info* c = info->cur_comp_info[i];
        for (int v = 0; v < c->MCU_height; ++v)
            for (int h = 0; h < c->MCU_width; ++h) {
                const JDIMENSION x = mx * c->MCU_width + h, y = my * c->MCU_height + v;
                if (x < c->width_in_blocks && y < c->height_in_blocks) f(c, x, y);
            }
    }
}

const JCOEF* block_at(j_decompress_ptr info, jvirt_barray_ptr array, JDIMENSION x, JDIMENSION y) {
    JBLOCKARRAY row = (*info->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(info), array, y, 1, FALSE);
    return row[0][x];
}

// What this scan put in one coefficient: the value of a first pass, the bit a DC refinement
// adds, or for an AC refinement a coefficient it made non-zero (earlier ones only gain a
// correction bit, which padding may legitimately supply).
JCOEF added(const Band& band, const JCOEF* block, int z) {
    const JCOEF v = block[z];
    if (band.Ah == 0) return v;
    const JCOEF bit = JCOEF(1 << band.Al);
    if (z == 0) return JCOEF(v & bit);
    return v == bit || v == -bit ? v : JCOEF(0);
}

// Content a tail made past the segment's data that neither its left nor its upper neighbour
// already had. A whole file's encoder drops trailing zero bytes wherever what follows is
// predictable, which is a flat area or a pattern repeating from block to block; a cut file's
// zeros make steps and new coefficients, block after block.
struct TailContent {
    uint64_t real = 0;  // content the two readings agree on
    uint64_t made = 0;  // new content from their first difference on
};

TailContent made_content(j_decompress_ptr info, jvirt_barray_ptr* a, j_decompress_ptr shadow, jvirt_barray_ptr* b,
                         const ScanWatch::Tail& t) {
    bool past_data = b == nullptr;  // without a second reading, the whole tail counts
    const Band band = band_of(info);
    TailContent n;
    for (uint64_t m = t.first; m < t.end; ++m)
        for_each_block(info, m, [&](jpeg_component_info* c, JDIMENSION x, JDIMENSION y) {
            const JCOEF* p = block_at(info, a[c->component_index], x, y);
            const JCOEF* q = past_data ? nullptr : block_at(shadow, b[c->component_index], x, y);
            const JCOEF* left = x > 0 ? block_at(info, a[c->component_index], x - 1, y) : nullptr;
            const JCOEF* up = y > 0 ? block_at(info, a[c->component_index], x, y - 1) : nullptr;
            for (int k = band.Ss; k <= band.Se; ++k) {
                const int z = jpeg_natural_order[k];
                past_data = past_data || p[z] != q[z];
                const JCOEF v = added(band, p, z);
                const bool dc_step = z == 0 && band.Ah == 0;  // a DC value is coded as its step
                if (!dc_step && v == 0) continue;
                const bool is_new = (!left || added(band, left, z) != v) && (!up || added(band, up, z) != v);
                (past_data ? n.made : n.real) += is_new;
            }
        });
    return n;
}

// What a whole file's segment may show past its data: its encoder's last decisions sit in the
// zero bytes it dropped (up to about two bytes' worth) and in the decoder's look-ahead, so the
// allowance follows how much new content this segment coded per bit of its own data, with a floor
// for a segment whose first block is already its last.
constexpr uint64_t kAllowanceFloor = 24;
constexpr uint64_t kBitsInZeros = 16;

uint64_t allowed_content(uint64_t items, uint64_t bits) {
    return kAllowanceFloor + items * kBitsInZeros / std::max<uint64_t>(bits, 1);
}

void judge_scan(j_decompress_ptr info, ScanWatch& w) {
    const bool shadowed = w.shadow && shadow_scan(*w.shadow);
    if (w.tails.empty()) return;
    jvirt_barray_ptr* a = jpeg_read_coefficients(info);  // the buffered image's own, nothing read
    j_decompress_ptr shadow = shadowed ? &w.shadow->info : nullptr;
    jvirt_barray_ptr* b = shadowed ? jpeg_read_coefficients(shadow) : nullptr;
    for (const auto& t : w.tails) {
        const TailContent n = made_content(info, a, shadow, b, t);
        if (n.made > allowed_content(t.items + n.real, t.bits)) refuse(info, JWRN_HIT_MARKER);
    }
}

}  // namespace

void read_all_scans(jpeg_decompress_struct& info, ScanWatch& watch, const std::string& data) {
    info.client_data = &watch;
    watch.data = reinterpret_cast<const unsigned char*>(data.data());
    watch.start_pass = info.entropy->start_pass;
    info.entropy->start_pass = watched_start_pass;
    note_scan(&info);  // the first scan's pass has already begun
    if (info.arith_code) {
        watch.shadow = std::make_unique<ShadowReader>();
        start_shadow(*watch.shadow, data);
    }
    for (;;) {
        const int step = jpeg_consume_input(&info);
        if (step == JPEG_SCAN_COMPLETED) judge_scan(&info, watch);
        if (step == JPEG_REACHED_EOI || step == JPEG_SUSPENDED) break;
    }
    for (int c = 0; c < info.num_components; ++c)
        if (!watch.dc_seen[c]) refuse(&info, JWRN_JPEG_EOF);
}

}  // namespace lumadoc::pdf
