// Headers, footers and Bates numbers: up to six short texts per selected page.
#pragma once

#include <string_view>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

Result<OperationResult> stamp_header_footer(std::string_view input, std::string_view output,
                                            const HeaderFooterOptions& options);

}  // namespace lumadoc::pdf
