// Verification of minisign-format Ed25519 signatures (legacy "Ed" and prehashed "ED").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumadoc::shell {

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// Accepts the key line, the two-line key file, or the Base64 of that file.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string* error = nullptr);

// Verifies a signature file's text (or the Base64 of it) for data: the key id must match,
// the signature over the data and the global signature over the trusted comment must hold.
// On failure, *error says why.
bool minisign_verify(const MinisignPublicKey& key, std::string_view signature_text, std::string_view data,
                     std::string* error = nullptr);

std::optional<std::string> base64_decode(std::string_view text);

}  // namespace lumadoc::shell
