// Text extraction: the text library's page extractor, with our own operator walk for blank pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "error.hpp"
#include "pdf/pdf_doc.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

Result<PdfTextResult> extract_pdf_text(std::string_view path);
Result<OperationResult> export_text_document(std::string_view input, std::string_view output, ExportTextFormat format);

// The text of every page of a parsed document, in the order the document's page list gives
// (the order inspection reports), trimmed; blank pages fall back to the operator walk.
// May change the document in memory (a hostile or damaged one is rewritten first); throws what the
// library throws, so call it inside pdf_guard.
std::vector<std::string> document_page_texts(PdfDoc& doc);

// The page's text as the text operators show it, for pages the extractor leaves blank.
std::string fallback_page_text(QPDFObjectHandle page);

}  // namespace lumadoc::pdf
