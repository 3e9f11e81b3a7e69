// Adding and removing password protection (standard security handler, RC4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

// Writes an encrypted copy (V 2, R 3, 128-bit RC4) of an unencrypted document. With a permission
// withheld, an owner password that comes to the user password's bytes is refused (INVALID_ARGUMENT).
Result<OperationResult> encrypt_pdf(std::string_view input_path, const EncryptPdfOptions& options,
                                    std::string_view output_path);

// Writes an unencrypted copy; the password may be the user or the owner password.
Result<OperationResult> decrypt_pdf(std::string_view input_path, std::string_view password,
                                    std::string_view output_path);

// The permission value P for the three switches (bits 1 and 2 clear, the rest as the switches say).
int32_t permission_value(bool allow_print, bool allow_copy, bool allow_modify);

// Pieces of the standard security handler (RC4 revisions), shared with the tests.
void rc4_apply(std::string_view key, std::string& bytes);
std::string object_rc4_key(std::string_view file_key, uint32_t object_number, uint32_t generation);
std::string compute_owner_key(std::string_view password, int revision, size_t key_length);
// The padded user password held in O, recovered with the owner password.
std::string recover_user_password(std::string_view owner_password, std::string_view owner_entry, int revision,
                                  size_t key_length);

}  // namespace lumadoc::pdf
