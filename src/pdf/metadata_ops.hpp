// Editing the five text fields of the document information dictionary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

Result<OperationResult> edit_metadata(std::string_view input, const MetadataEditInput& fields,
                                      std::string_view output);
// Absent: unchanged. Blank after trimming: removed. ASCII: a plain string; else FE FF + UTF-16BE.
void set_info_field(QPDFObjectHandle dict, std::string_view key, const std::optional<std::string>& value);

}  // namespace lumadoc::pdf
