// Adding and removing password protection (standard security handler, RC4, 128-bit keys).
#pragma once

#include <cstdint>
#include <string_view>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

// Writes an encrypted copy (V 2, R 3, 128-bit RC4) of an unencrypted document.
Result<OperationResult> encrypt_pdf(std::string_view input_path, const EncryptPdfOptions& options,
                                    std::string_view output_path);

// Writes an unencrypted copy; the password may be the user or the owner password.
Result<OperationResult> decrypt_pdf(std::string_view input_path, std::string_view password,
                                    std::string_view output_path);

// The permission value P for the three switches (bits 1 and 2 clear, the rest as the switches say).
int32_t permission_value(bool allow_print, bool allow_copy, bool allow_modify);

}  // namespace lumadoc::pdf
