/*
 * Turns permission names into per-window command grants and answers whether a window may call a
 * command. A capability's permissions are first expanded through a fixed table, then merged into
 * one of two command-to-windows maps, for local or remote content. Queries read the same maps, and
 * a mutex covers both sides, so grants may be added while calls are being checked. The message
 * helpers and the URL scheme test keep no state.
 */
#include "shell/acl.hpp"

#include <algorithm>

namespace lumadoc::shell {

namespace {

struct Manifest {
    const char* permission;
    std::vector<const char*> commands;
};

// The default permission sets of the shell's parts. The log service's set exists but is
// granted to no window: the page does not write log records.
const std::vector<Manifest>& manifests() {
    static const std::vector<Manifest> m = {
        {"core:default",
         {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:event|listen",
          "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to", "plugin:resources|close",
          "plugin:window|title", "plugin:window|is_visible", "plugin:window|is_maximized",
          "plugin:window|is_minimized", "plugin:window|is_focused", "plugin:window|inner_size",
          "plugin:window|outer_size", "plugin:window|scale_factor", "plugin:window|toggle_maximize",
          "plugin:webview|get_all_webviews"}},
        {"dialog:default", {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save"}},
        {"opener:default", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}},
        {"updater:default",
         {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
          "plugin:updater|download_and_install"}},
        {"process:default", {"plugin:process|exit", "plugin:process|restart"}},
        {"log:default", {"plugin:log|log"}},
    };
    return m;
}

}  // namespace

std::vector<std::string> Acl::permission_commands(std::string_view permission) {
    for (const auto& m : manifests())
        if (permission == m.permission) return {m.commands.begin(), m.commands.end()};
    return {};
}

Acl::Acl(const std::vector<config::Capability>& capabilities) {
    // The result is not looked at: a capability that names an unknown permission adds no grants,
    // and the loop goes on with the next one.
    for (const auto& c : capabilities) add_capability(c);
}

bool Acl::add_capability(const config::Capability& capability) {
    std::vector<std::string> commands;
    for (const auto& p : capability.permissions) {
        auto granted = permission_commands(p);
        if (granted.empty()) return false;  // an unknown permission adds nothing at all
        commands.insert(commands.end(), granted.begin(), granted.end());
    }
    // Locked only after each permission has been expanded, so a failed call leaves the maps
    // untouched and a check never sees half of a capability.
    std::lock_guard lock(mutex_);
    auto& grants = capability.local ? local_grants_ : remote_grants_;
    for (const auto& cmd : commands)
        for (const auto& w : capability.windows) grants[cmd].insert(w);
    return true;
}

bool Acl::allowed(std::string_view window, std::string_view command, bool local) const {
    std::lock_guard lock(mutex_);
    const auto& grants = local ? local_grants_ : remote_grants_;
    // The map's transparent comparator takes the string_view as it is; the set inside has the
    // default one, so the window name is turned into a string.
    auto it = grants.find(command);
    if (it == grants.end()) return false;
    return it->second.count(std::string(window)) > 0;
}

std::string not_allowed_message(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

bool opener_url_allowed(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // Something must follow the colon: "tel:" has size 4 with the colon at 3, and 4 > 4 fails.
    if (scheme == "mailto" || scheme == "tel") return url.size() > colon + 1;
    if (scheme == "http" || scheme == "https") return url.substr(colon + 1, 2) == "//" && url.size() > colon + 3;
    return false;
}

}  // namespace lumadoc::shell
