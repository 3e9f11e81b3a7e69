#include "pdf/watermark.hpp"

namespace lumadoc::pdf {

Result<OperationResult> apply_text_watermark(std::string_view, std::string_view, const WatermarkOptions&) {
    return LumadocError::invalid_argument("not implemented");
}

}  // namespace lumadoc::pdf
