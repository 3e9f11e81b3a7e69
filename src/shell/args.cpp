/*
 * Builds the refusal texts for a shell command's arguments, where a missing key is just one more
 * reason inside the shared message.
 */
#include "shell/args.hpp"

#include <fmt/format.h>

#include "commands/road.hpp"

namespace lumadoc::shell {

std::string ShellArgs::refusal(std::string_view key, std::string_view reason) const {
    return commands::invalid_args_message(key, command_, reason);
}

std::string ShellArgs::missing(std::string_view key) const {
    return refusal(key, fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace lumadoc::shell
