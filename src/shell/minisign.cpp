/*
 * Checks that data was signed with a given Ed25519 key, leaving the curve, the hash and the Base64
 * to OpenSSL. Key and signature texts take the same route: unwrapped if they are the Base64 of a
 * whole file, split into lines, then decoded to binary fields of fixed size. Verification compares
 * key ids, then checks the signature over the data, then the second signature that ties the
 * trusted comment to the first. Nothing is kept between calls, and a refusal by the parser or the
 * verifier puts its reason in the optional error string.
 */
#include "shell/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace lumadoc::shell {

namespace {

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The results are views into text, so the text must outlive them. Blank lines vanish, so indices
// count only lines with content: "a\n\nb" gives {"a", "b"}.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // With <=, a text that ends in a newline gets one more pass at start == size; substr is valid
    // there and yields an empty line, which is dropped.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Only the line end is dropped: the trusted comment is signed exactly as written.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// A file text, or the Base64 of one (as it travels in configuration and manifests).
std::string unwrap_base64_file(std::string_view text) {
    // Trimming serves the detection only; a text that is not Base64 of a file goes back untrimmed.
    std::string_view t = trim_line(text);
    if (t.rfind("untrusted comment:", 0) == 0) return std::string(text);
    // Only a single line is tried as Base64. A bare key line decodes too, but to bytes without the
    // comment prefix, so it is returned as it came.
    if (t.find('\n') == std::string_view::npos) {
        if (auto decoded = base64_decode(t); decoded && decoded->rfind("untrusted comment:", 0) == 0) return *decoded;
    }
    return std::string(text);
}

// pk must point to 32 bytes and sig to 64. A failure inside OpenSSL counts as a signature that
// does not hold.
bool ed25519_verify(const unsigned char* pk, const unsigned char* sig, const unsigned char* msg, size_t len) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk, 32), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL accepts it only
    // through the one-shot EVP_DigestVerify.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

bool blake2b512(std::string_view data, unsigned char out[64]) {
    unsigned int n = 0;
    return EVP_Digest(data.data(), data.size(), out, &n, EVP_blake2b512(), nullptr) == 1 && n == 64;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    // Four characters make three bytes. "TQ==" decodes to three bytes, and taking off two for the
    // padding leaves "M".
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t pad = 0;
    if (clean.size() >= 1 && clean[clean.size() - 1] == '=') ++pad;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string* error) {
    std::string file = unwrap_base64_file(text);
    auto lines = lines_of(file);
    std::string_view key_line;
    for (auto l : lines)
        if (l.rfind("untrusted comment:", 0) != 0) {
            key_line = l;
            break;
        }
    if (key_line.empty()) {
        set_error(error, "the public key is missing");
        return std::nullopt;
    }
    auto raw = base64_decode(key_line);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which is how the copies below
    // cut them.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        set_error(error, "the public key is not a minisign Ed25519 key");
        return std::nullopt;
    }
    MinisignPublicKey k;
    std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), k.key.begin());
    return k;
}

bool minisign_verify(const MinisignPublicKey& key, std::string_view signature_text, std::string_view data,
                     std::string* error) {
    std::string file = unwrap_base64_file(signature_text);
    auto lines = lines_of(file);
    // untrusted comment, signature, trusted comment, global signature
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        lines[2].rfind("trusted comment: ", 0) != 0) {
        set_error(error, "the signature is not in minisign format");
        return false;
    }
    auto sig = base64_decode(lines[1]);
    // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
    if (!sig || sig->size() != 74) {
        set_error(error, "the signature is not in minisign format");
        return false;
    }
    bool prehashed;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        prehashed = false;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        prehashed = true;
    } else {
        set_error(error, "unsupported signature algorithm");
        return false;
    }
    // Comparing the ids first gives a wrong key its own message; the signature check below is what
    // decides about the data.
    if (std::memcmp(key.key_id.data(), sig->data() + 2, key.key_id.size()) != 0) {
        set_error(error, "the signature was made with a different key");
        return false;
    }
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    bool ok;
    if (prehashed) {
        // In the prehashed form the signed message is the 64-byte BLAKE2b digest, not the data
        // itself.
        unsigned char digest[64];
        ok = blake2b512(data, digest) && ed25519_verify(key.key.data(), sig_bytes, digest, sizeof digest);
    } else {
        ok = ed25519_verify(key.key.data(), sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
    }
    if (!ok) {
        set_error(error, "the signature does not match the downloaded data");
        return false;
    }
    std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) {
        set_error(error, "the signature's trusted comment is not signed");
        return false;
    }
    // The global signature covers the 64 raw signature bytes followed by the comment text, so a
    // comment cannot be moved over from another signature.
    std::string signed_comment(sig->data() + 10, 64);
    signed_comment += trusted;
    if (!ed25519_verify(key.key.data(), reinterpret_cast<const unsigned char*>(global->data()),
                        reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size())) {
        set_error(error, "the signature's trusted comment was altered");
        return false;
    }
    return true;
}

}  // namespace lumadoc::shell
