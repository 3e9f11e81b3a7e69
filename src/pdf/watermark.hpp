// Text watermark: one line of semi-transparent, rotated text in the middle of selected pages.
#pragma once

#include <string_view>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

Result<OperationResult> apply_text_watermark(std::string_view input, std::string_view output,
                                             const WatermarkOptions& options);

}  // namespace lumadoc::pdf
