// Page-range expressions: "1-3, 5, !2, odd, last" against a page count.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lumadoc::pdf {

// The selected pages in order, without repeats, never empty; or INVALID_PAGE_RANGE.
Result<std::vector<uint32_t>> parse_page_range(std::string_view expression, uint32_t total);
Result<std::vector<uint32_t>> parse_page_token(std::string_view token, uint32_t total);
Result<uint32_t> parse_page_number(std::string_view text, uint32_t total);

}  // namespace lumadoc::pdf
