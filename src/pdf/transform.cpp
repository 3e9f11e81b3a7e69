#include "pdf/transform.hpp"

namespace lumadoc::pdf {

Result<CompressReport> compress_pdf(std::string_view, std::string_view) {
    return LumadocError::invalid_argument("not implemented");
}
Result<OperationResult> scrub_metadata(std::string_view, std::string_view) {
    return LumadocError::invalid_argument("not implemented");
}

}  // namespace lumadoc::pdf
