#include "pdf/image_stamp.hpp"

namespace lumadoc::pdf {

Result<OperationResult> stamp_image_on_pdf(std::string_view, std::string_view, std::string_view,
                                           const ImageStampOptions&) {
    return LumadocError::invalid_argument("not implemented");
}

}  // namespace lumadoc::pdf
