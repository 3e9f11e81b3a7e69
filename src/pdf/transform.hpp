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

// Removes the catalog's XMP stream from the document (any other reference to it then finds
// nothing) and the catalog's entry for it. Used by scrubbing and redaction.
void remove_catalog_xmp(QPDF& doc, QPDFObjectHandle catalog);

}  // namespace lumadoc::pdf
