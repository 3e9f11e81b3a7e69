// The option-record and enumeration readers on arbitrary JSON.
#include "pdf/types_v2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumadoc::pdf;
    // The null callback filters nothing, and false turns exceptions off: malformed text comes back
    // as a discarded value instead of a throw that the fuzzer would count as a crash.
    auto v = nlohmann::json::parse(data, data + size, nullptr, false);
    if (v.is_discarded()) return 0;
    (void)read_page_plan(v);
    (void)read_watermark_options(v);
    (void)read_redaction_options(v);
    (void)read_image_stamp_options(v);
    (void)read_header_footer_options(v);
    (void)read_metadata_edit_input(v);
    (void)read_encrypt_pdf_options(v);
    (void)read_stamp_position(v);
    (void)read_image_to_pdf_mode(v);
    (void)read_export_text_format(v);
    return 0;
}
