// Reading every scan of a multi-scan or arithmetic-coded JPEG before any row is drawn, and judging
// what each brought: whether every component got its DC, and what an arithmetic-coded segment
// decoded past the end of its own data.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace lumadoc::pdf {

struct ShadowReader;

// Kept by the caller across the whole decode, made before its setjmp; the library's hooks find it
// through client_data.
struct ScanWatch {
    ScanWatch();
    ~ScanWatch();
    void (*start_pass)(j_decompress_ptr) = nullptr;
    boolean (*decode_mcu)(j_decompress_ptr, JBLOCKROW*) = nullptr;
    std::array<bool, MAX_COMPONENTS> dc_seen{};
    const unsigned char* data = nullptr;
    uint64_t mcu = 0;  // in this scan
    // The segment (restart interval, or the scan) being read: where its data began, and what its
    // blocks got so far (coefficients set or changed, DC steps).
    size_t segment_start = 0;
    uint64_t segment_items = 0;
    std::array<JCOEF, MAX_COMPS_IN_SCAN> last_dc{};
    std::array<JBLOCK, 10> before{};  // an MCU holds at most 10 blocks
    struct Tail {
        uint64_t first, end;  // MCUs: the one whose decoding met a marker, to the end of its segment
        uint64_t items, bits;  // what the segment's blocks before it got, from how many bits of data
    };
    std::vector<Tail> tails;  // this scan's
    std::unique_ptr<ShadowReader> shadow;
};

// In buffered-image mode, right after jpeg_start_decompress: reads every scan to the end of the
// input. A fault leaves through the error manager's error_exit with the decoder's message:
// premature end of data segment when an arithmetic segment decoded content past the end of its
// data, premature end of file when a component never got its DC.
void read_all_scans(jpeg_decompress_struct& info, ScanWatch& watch, const std::string& data);

}  // namespace lumadoc::pdf
