#include "pdf/metadata_ops.hpp"

namespace lumadoc::pdf {

Result<OperationResult> edit_metadata(std::string_view, const MetadataEditInput&, std::string_view) {
    return LumadocError::invalid_argument("not implemented");
}
void set_info_field(QPDFObjectHandle, std::string_view, const std::optional<std::string>&) {}

}  // namespace lumadoc::pdf
