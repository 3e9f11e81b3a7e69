#include "pdf/stamp.hpp"

namespace lumadoc::pdf {

Result<OperationResult> stamp_header_footer(std::string_view, std::string_view, const HeaderFooterOptions&) {
    return LumadocError::invalid_argument("not implemented");
}

}  // namespace lumadoc::pdf
