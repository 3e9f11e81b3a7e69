// Image stamp: one picture (signature, seal) placed on every selected page.
#pragma once

#include <string_view>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

Result<OperationResult> stamp_image_on_pdf(std::string_view input, std::string_view image_path,
                                           std::string_view output, const ImageStampOptions& options);

}  // namespace lumadoc::pdf
