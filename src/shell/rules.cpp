/*
 * Decides which URIs a frame may load, which IPC requests are accepted and what name a saved file
 * gets. The functions keep no state and touch no files, and the first two build on the same origin
 * prefix.
 */
#include "shell/rules.hpp"

#include "config/app_config.hpp"

namespace lumadoc::shell {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The closing slash ends the host: without it an origin ending in "host" would also match
// "host.other".
std::string own_prefix() { return std::string(config::kOrigin) + "/"; }

}  // namespace

bool navigation_allowed(std::string_view uri) {
    return starts_with(uri, own_prefix()) || starts_with(uri, "blob:" + own_prefix());
}

bool ipc_request_trusted(bool from_our_view, std::string_view shown_uri, std::string_view origin_header) {
    return from_our_view && starts_with(shown_uri, own_prefix()) &&
           (origin_header.empty() || origin_header == config::kOrigin);
}

std::string save_path_with_extension(const std::string& path, const std::string& extension) {
    if (extension.empty() || extension == "*") return path;
    size_t slash = path.rfind('/');
    // Only the last component counts, so the dot in "/a.b/report" is ignored and "pdf" gives
    // "/a.b/report.pdf".
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;
    size_t dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension; a trailing dot is no extension either.
    bool has_ext = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    if (has_ext) return path;
    if (!name.empty() && name.back() == '.') return path + extension;
    return path + "." + extension;
}

}  // namespace lumadoc::shell
