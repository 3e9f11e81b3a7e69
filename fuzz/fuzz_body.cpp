// Request bodies: the streamed byte list and the argument readers on what it leaves.
#include "commands/body.hpp"
#include "pdf/types_v2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumadoc;
    auto body = commands::Body::json(std::string(reinterpret_cast<const char*>(data), size));
    auto parsed = commands::parse_body(body, "bytes", 4096);
    if (parsed.parse_error || !parsed.value.is_object()) return 0;
    for (const auto& [key, value] : parsed.value.items()) {
        (void)pdf::read_watermark_options(value);
        (void)pdf::read_header_footer_options(value);
        (void)pdf::read_page_plan(value);
        (void)json_read::read_string_list(value);
    }
    return 0;
}
