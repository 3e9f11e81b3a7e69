#include "pdf/security_ops.hpp"

namespace lumadoc::pdf {

int32_t permission_value(bool allow_print, bool allow_copy, bool allow_modify) {
    uint32_t p = 0xFFFFFFFCu;
    auto clear = [&](int bit) { p &= ~(uint32_t{1} << (bit - 1)); };
    if (!allow_print) clear(3), clear(12);
    if (!allow_modify) clear(4), clear(6), clear(9), clear(11);
    if (!allow_copy) clear(5), clear(10);
    return static_cast<int32_t>(p);
}

Result<OperationResult> encrypt_pdf(std::string_view, const EncryptPdfOptions&, std::string_view) {
    return LumadocError::invalid_argument("Encryption is not available yet");
}

Result<OperationResult> decrypt_pdf(std::string_view, std::string_view, std::string_view) {
    return LumadocError::invalid_argument("Decryption is not available yet");
}

}  // namespace lumadoc::pdf
