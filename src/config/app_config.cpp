#include "config/app_config.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace lumadoc::config {

namespace {

// Release signing key of the update packages (public half only; the secret never lives in the tree).
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkFDRkUyREU0MEI2NDI5MQpSV1NSUXJaQTN1TFBLaUlKM0cyQzBERTYvNitpcU0wVkNxS3M2Nlh2THhSWVhDVDRLbHNzQkxhbAo=";
constexpr std::string_view kUpdaterEndpoint = "https://downloads.lumadoc.io/downloads/lumadoc/latest.json";

}  // namespace

std::string script_hash_source(std::string_view script) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
    std::string script_src = "script-src 'self' blob:";
    for (const auto& h : script_hashes) script_src += " " + h;
    // connect-src admits our own origin only: the IPC bridge is same-origin, so no loopback
    // HTTP origin is opened to the page (a local server there would be reachable otherwise).
    const std::string directives[] = {
        "default-src 'self'",
        script_src,
        "worker-src 'self' blob:",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' blob: data:",
        "media-src 'self' blob:",
        "frame-src 'self' blob:",
        "font-src 'self' data:",
        "connect-src 'self' blob: ipc:",
        "object-src 'none'",
        "base-uri 'self'",
        "frame-ancestors 'none'",
    };
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

AppConfig build_app_config(const std::vector<std::string_view>& injected_scripts) {
    AppConfig c;
    std::vector<std::string> hashes;
    for (auto s : injected_scripts) hashes.push_back(script_hash_source(s));
    c.csp = content_security_policy(hashes);
    c.updater.endpoints = {std::string(kUpdaterEndpoint)};
    c.updater.pubkey = std::string(kUpdaterPubkey);
    c.capabilities.push_back(Capability{
        "default",
        {"main"},
        true,
        {"core:default", "dialog:default", "opener:default"},
    });
    return c;
}

}  // namespace lumadoc::config
