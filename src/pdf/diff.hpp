// Page-by-page, line-by-line text comparison of two documents and its Markdown report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "pdf/types.hpp"

namespace lumadoc::pdf {

// Lines borrow from the page text they were cut from.
using LineList = std::vector<std::string_view>;

Result<PdfDiffReport> diff_pdfs(std::string_view path_a, std::string_view path_b);

// Splits at every CR and every LF, strips trailing white space, drops empty lines.
LineList normalize_lines(std::string_view text);

std::vector<DiffLine> compute_line_diff(const LineList& a, const LineList& b);
std::vector<DiffLine> lcs_diff_slice(std::span<const std::string_view> x, std::span<const std::string_view> y,
                                     uint32_t offset);
std::vector<DiffLine> fallback_linear_diff(std::span<const std::string_view> x, std::span<const std::string_view> y,
                                           uint32_t offset);

// Needs the counts, names and pages of the report filled in; its markdown_report is not read.
std::string render_markdown_report(const PdfDiffReport& report);

// The path's last component when it is valid text, else "document.pdf".
std::string display_file_name(std::string_view path);

}  // namespace lumadoc::pdf
