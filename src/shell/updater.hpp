// The self-updater: a signed-update manifest over HTTPS, download with progress, signature
// check, and replacement of our own executable. It fails closed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"

namespace lumadoc::shell {

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;
    nlohmann::json raw;
};

// Semantic versions: <0, 0, >0 like strcmp; nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
bool is_https_url(std::string_view url);
// The manifest key of this platform, e.g. "linux-x86_64".
std::string platform_key();

struct ManifestResult {
    std::optional<UpdateInfo> update;  // nothing: up to date
    std::string error;                 // non-empty: refused
};
// Reads a manifest; refuses a missing signature, a non-HTTPS package URL and a bad version.
ManifestResult evaluate_manifest(std::string_view manifest_text, std::string_view current_version);

// Verifies the package bytes against the configured key; empty string means valid.
std::string verify_update_package(std::string_view pubkey_config, std::string_view signature,
                                  std::string_view package);

// Replaces the executable at exe_path with the package bytes (temporary sibling, fsync, rename).
// Refuses when the file or its folder is not writable by this user; empty string means done.
std::string install_executable(const std::string& exe_path, std::string_view package);

// The path of our own executable. Once an update has replaced the file, the kernel's link names
// the old, deleted copy ("... (deleted)"): the path without that mark is the new program.
std::string own_executable_path();
std::string executable_path_from_link(std::string link);

// The last step of an installation: nothing is written unless the signature holds.
std::string verify_and_install(std::string_view pubkey_config, std::string_view signature, std::string_view package,
                               const std::string& exe_path);

struct DownloadEvents {
    std::function<void(std::optional<uint64_t> content_length)> started;
    std::function<void(uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// Network, on the calling (worker) thread. Errors are texts for the page.
struct CheckOutcome {
    std::optional<UpdateInfo> update;
    std::string error;
};
// trust_file: tests only, a CA file trusted instead of the system's certificates.
CheckOutcome check_for_update(const config::UpdaterConfig& cfg, std::string_view current_version,
                              unsigned timeout_ms, const std::string& trust_file = {});

struct DownloadOutcome {
    std::string package;
    std::string error;
};
// Downloads an update package over HTTPS, reporting Started, Progress per chunk and Finished.
DownloadOutcome download_package(const std::string& url, const DownloadEvents& events,
                                 const std::string& trust_file = {});

// Downloads, verifies and installs over our own executable; empty string means installed.
std::string download_and_install(const config::UpdaterConfig& cfg, const UpdateInfo& update,
                                 const DownloadEvents& events);

}  // namespace lumadoc::shell
