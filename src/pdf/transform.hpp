// Whole-document rewrites that change no page content: compression and metadata scrubbing.
#pragma once

#include <cstdint>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "error.hpp"
#include "pdf/types.hpp"

namespace lumadoc::pdf {

// round(saved / before * 1000) / 10, half away from zero; 0.0 for an empty input.
double savings_percent(uint64_t before, uint64_t after);

Result<CompressReport> compress_pdf(std::string_view input, std::string_view output);
Result<OperationResult> scrub_metadata(std::string_view input, std::string_view output);

// Removes the XMP stream of a dictionary (the catalog, a page, an image, a form) from the document
// (any other reference to it then finds nothing) and the dictionary's entry for it. Used by
// scrubbing and redaction.
void remove_xmp(QPDF& doc, QPDFObjectHandle holder);

}  // namespace lumadoc::pdf
