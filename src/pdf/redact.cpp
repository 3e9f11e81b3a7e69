#include "pdf/redact.hpp"

namespace lumadoc::pdf {

Result<RedactionReport> redact_pii(std::string_view, const RedactionOptions&, std::string_view) {
    return LumadocError::invalid_argument("Redaction is not available yet");
}

}  // namespace lumadoc::pdf
