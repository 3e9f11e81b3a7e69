#include "pdf/organize.hpp"

namespace lumadoc::pdf {

Result<OperationResult> organize_pages(std::string_view, const std::vector<PagePlanItem>&, std::string_view) {
    return LumadocError::invalid_argument("not implemented");
}
Result<OperationResult> rotate_selected_pages(std::string_view, const std::vector<uint32_t>&, int64_t,
                                              std::string_view) {
    return LumadocError::invalid_argument("not implemented");
}
Result<OperationResult> apply_page_plan(PdfDoc, uint32_t, const std::vector<PagePlanItem>&, std::string_view) {
    return LumadocError::invalid_argument("not implemented");
}

}  // namespace lumadoc::pdf
