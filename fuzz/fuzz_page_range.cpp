// Page-range expressions: the first four bytes give the page count, the rest is the text.
#include <cstring>

#include "pdf/page_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t total = 0;
    if (size >= 4) {
        std::memcpy(&total, data, 4);
        total %= 100000;  // the result lists pages: keep it small enough to stay fast
        data += 4;
        size -= 4;
    }
    auto r = lumadoc::pdf::parse_page_range(std::string_view(reinterpret_cast<const char*>(data), size), total);
    if (r) {
        for (uint32_t p : *r)
            if (p == 0 || p > total) __builtin_trap();
    }
    return 0;
}
