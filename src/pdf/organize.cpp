/*
 * Turns requests to organise or rotate pages into a list of plan items, one for each output page.
 * Both entry points load the file, count its pages and pass the document with the plan to
 * apply_page_plan. That checks the items, hands a single source to assemble_pages and puts its own
 * summary into the result.
 */
#include "pdf/organize.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "pdf/inspect.hpp"
#include "pdf/merge_split.hpp"

namespace lumadoc::pdf {

namespace {

LumadocError empty_plan() { return LumadocError::invalid_argument("Page plan must keep at least one page"); }

// Reading the page tree can throw, so even the count goes through pdf_guard.
Result<uint32_t> count_pages(PdfDoc& doc) {
    return pdf_guard([&]() -> Result<uint32_t> { return static_cast<uint32_t>(doc->getAllPages().size()); });
}

}  // namespace

Result<OperationResult> apply_page_plan(PdfDoc doc, uint32_t page_count, const std::vector<PagePlanItem>& plan,
                                        std::string_view output) {
    if (plan.empty()) return empty_plan();
    // Order, gaps and repeats are not checked, because they are how a plan moves, drops and
    // duplicates pages.
    for (const PagePlanItem& item : plan) {
        if (item.source_page < 1 || item.source_page > page_count)
            return LumadocError::invalid_page_range(
                fmt::format("Page {} out of bounds (1..={})", item.source_page, page_count));
        // A negative multiple also leaves remainder 0, so -90 passes while 45 is refused.
        if (item.rotate_delta % 90 != 0)
            return LumadocError::invalid_argument(
                fmt::format("Rotation delta must be a multiple of 90 degrees, got {}", item.rotate_delta));
    }
    std::vector<PageSource> sources;
    sources.push_back({std::move(doc), plan});
    OperationResult r = LMD_TRY(assemble_pages(std::move(sources), output));
    r.summary = fmt::format("Organized document to {} page(s) (source had {})", r.page_count, page_count);
    return r;
}

Result<OperationResult> organize_pages(std::string_view input, const std::vector<PagePlanItem>& plan,
                                       std::string_view output) {
    if (plan.empty()) return empty_plan();  // refused before the file is read
    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    const uint32_t n = LMD_TRY(count_pages(doc));
    return apply_page_plan(std::move(doc), n, plan, output);
}

Result<OperationResult> rotate_selected_pages(std::string_view input, const std::vector<uint32_t>& pages,
                                              int64_t rotation, std::string_view output) {
    if (rotation % 90 != 0) return LumadocError::invalid_argument("Rotation angle must be 90, 180, or 270 degrees");
    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    const uint32_t n = LMD_TRY(count_pages(doc));
    const std::unordered_set<uint32_t> selected(pages.begin(), pages.end());
    std::vector<PagePlanItem> plan;
    plan.reserve(n);
    // The counter is 64 bits wide so that it can pass n even when n is the largest uint32_t.
    for (uint64_t i = 1; i <= n; ++i) {
        const auto p = static_cast<uint32_t>(i);
        // Pages outside the selection stay in the plan with a turn of 0; leaving them out would
        // drop them from the output.
        plan.push_back({p, selected.empty() || selected.contains(p) ? rotation : 0});
    }
    return apply_page_plan(std::move(doc), n, plan, output);
}

}  // namespace lumadoc::pdf
