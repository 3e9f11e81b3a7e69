// Page assembly: merge, extract and split, the one assembler, and the page-tree helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "error.hpp"
#include "pdf/inspect.hpp"
#include "pdf/pdf_doc.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

// One source of the assembler: a loaded document and the pages to take from it, in order.
struct PageSource {
    PdfDoc doc;
    std::vector<PagePlanItem> plan;
};

Result<OperationResult> merge_pdfs(const std::vector<std::string>& inputs, std::string_view output);
Result<OperationResult> extract_pages(std::string_view input, std::string_view expression, std::string_view output);
// Writes "{stem}_p{:03}.pdf" / "{stem}_p{:03}-{:03}.pdf" into out_dir, one file per chunk.
Result<OperationResult> split_pdf_to_dir(std::string_view input, std::string_view out_dir, uint32_t chunk_size);

// Builds, saves and reports a new document holding exactly the planned pages in plan order.
// The sources stay alive (and are modified) until the output is written.
Result<OperationResult> assemble_pages(std::vector<PageSource> sources, std::string_view output);

// Copies inherited MediaBox, CropBox, Resources and Rotate into the page itself; never fails.
void materialize_inherited_attrs(QPDF& doc, QPDFObjGen page);
// Appends every indirect reference inside obj (arrays, dictionaries, stream dictionaries), repeats included.
void collect_object_refs(QPDFObjectHandle obj, std::vector<QPDFObjGen>& out);

}  // namespace lumadoc::pdf
