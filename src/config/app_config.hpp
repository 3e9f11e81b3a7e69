// The compiled-in application configuration: product, the one window, the page's
// content-security policy, the updater settings and the shell's permission tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumadoc::config {

inline constexpr std::string_view kProductName = "Lumadoc";
inline constexpr std::string_view kVersion = "0.2.1";
// Reverse-DNS and a valid D-Bus name: it also names the single-instance bus name.
inline constexpr std::string_view kAppId = "io.lumadoc.Lumadoc";
// The origin the page is served from.
inline constexpr std::string_view kScheme = "lumadoc";
inline constexpr std::string_view kOrigin = "lumadoc://localhost";
inline constexpr std::string_view kIpcPathPrefix = "/__lumadoc_ipc/";

struct Rgba {
    uint8_t r, g, b, a;
};

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title{kProductName};
    int width = 1320, height = 840;
    int min_width = 980, min_height = 640;
    bool center = true;
    bool visible = false;  // shown by the set-up step once the state exists
    bool resizable = true;
    bool decorations = true;
    bool drag_drop = true;
    Rgba background{248, 250, 252, 255};
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    // Base64 of the two-line minisign public-key file.
    std::string pubkey;
};

// A permission set granted to windows (a "capability").
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local = true;  // applies to our own asset origin only
    std::vector<std::string> permissions;
};

struct AppConfig {
    std::string product_name{kProductName};
    std::string version{kVersion};
    std::string identifier{kAppId};
    WindowConfig window;
    std::string csp;  // with the hashes of the scripts we inject
    UpdaterConfig updater;
    std::vector<Capability> capabilities;
};

// The policy's directives in order; script_hashes are "'sha256-...'" sources added to script-src.
std::string content_security_policy(const std::vector<std::string>& script_hashes);
// "'sha256-<base64 of SHA-256>'" of a script's text.
std::string script_hash_source(std::string_view script);

// The context builder: takes no input; the injected scripts give the hashes.
AppConfig build_app_config(const std::vector<std::string_view>& injected_scripts);

}  // namespace lumadoc::config
