// Whole-document rewrites that change no page content: compression and metadata scrubbing.
#pragma once

#include <string_view>

#include "error.hpp"
#include "pdf/types.hpp"

namespace lumadoc::pdf {

Result<CompressReport> compress_pdf(std::string_view input, std::string_view output);
Result<OperationResult> scrub_metadata(std::string_view input, std::string_view output);

}  // namespace lumadoc::pdf
