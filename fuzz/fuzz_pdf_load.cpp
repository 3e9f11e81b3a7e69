// Loading, inspection and text extraction of arbitrary bytes.
#include "fuzz_common.hpp"
#include "pdf/inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = lumadoc::fuzz::write_scratch(data, size, "input.pdf");
    (void)lumadoc::pdf::inspect_pdf(path);
    (void)lumadoc::pdf::extract_pdf_text(path);
    return 0;
}
