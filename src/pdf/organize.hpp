// Organising pages (reorder, drop, repeat, rotate) and rotating a selection.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "pdf/pdf_doc.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

Result<OperationResult> organize_pages(std::string_view input, const std::vector<PagePlanItem>& plan,
                                       std::string_view output);
// An empty selection turns every page; numbers outside the document are ignored.
Result<OperationResult> rotate_selected_pages(std::string_view input, const std::vector<uint32_t>& pages,
                                              int64_t rotation, std::string_view output);
// Checks the plan against the page count, then assembles the one document.
Result<OperationResult> apply_page_plan(PdfDoc doc, uint32_t page_count, const std::vector<PagePlanItem>& plan,
                                        std::string_view output);

}  // namespace lumadoc::pdf
