// Text extraction: the text library's page extractor, with our own operator walk for blank pages.
#pragma once

#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

Result<PdfTextResult> extract_pdf_text(std::string_view path);
Result<OperationResult> export_text_document(std::string_view input, std::string_view output, ExportTextFormat format);

// The page's text as the text operators show it, for pages the extractor leaves blank.
std::string fallback_page_text(QPDFObjectHandle page);

}  // namespace lumadoc::pdf
