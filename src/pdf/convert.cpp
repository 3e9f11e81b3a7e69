#include "pdf/convert.hpp"

namespace lumadoc::pdf {

Result<OperationResult> images_to_pdf(const std::vector<std::string>&, ImageToPdfMode, std::string_view) {
    return LumadocError::invalid_argument("not implemented");
}

}  // namespace lumadoc::pdf
