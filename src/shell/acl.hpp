// Permission tables for the shell's own commands ("plugin:<service>|<command>").
// The program's own commands are not subject to them.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace lumadoc::shell {

class Acl {
public:
    // Built from the permission manifests of the shell's parts and the compiled-in capabilities.
    explicit Acl(const std::vector<config::Capability>& capabilities);

    // Adds a permission set at run time; false when it names an unknown permission.
    bool add_capability(const config::Capability& capability);

    // Whether the window may call the command from our own asset origin.
    bool allowed(std::string_view window, std::string_view command, bool local = true) const;

    // The commands that a permission identifier ("dialog:default") grants; empty when unknown.
    static std::vector<std::string> permission_commands(std::string_view permission);

private:
    mutable std::mutex mutex_;
    // command -> windows allowed (from local content)
    std::map<std::string, std::set<std::string>, std::less<>> local_grants_;
    std::map<std::string, std::set<std::string>, std::less<>> remote_grants_;
};

// "Command {} not allowed by ACL"
std::string not_allowed_message(std::string_view command);
// "Command {} not found"
std::string not_found_message(std::string_view command);

// The opener's URL scope: mailto, tel, http and https only.
bool opener_url_allowed(std::string_view url);

}  // namespace lumadoc::shell
