#include "shell/args.hpp"

#include <limits>

#include <fmt/format.h>

#include "commands/road.hpp"

namespace lumadoc::shell {

std::string ShellArgs::refusal(std::string_view key, std::string_view reason) const {
    return commands::invalid_args_message(key, command_, reason);
}

std::string ShellArgs::missing(std::string_view key) const {
    return refusal(key, fmt::format("command {} missing required key {}", command_, key));
}

json_read::ReadResult<int32_t> read_i32(const nlohmann::json& v) {
    if (!v.is_number_integer()) return unexpected(json_read::invalid_type(v, "i32"));  // also unsigned
    if (v.is_number_unsigned() ? v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                               : (v.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
                                  v.get<int64_t>() > std::numeric_limits<int32_t>::max()))
        return unexpected(json_read::invalid_value(v, "i32"));
    return static_cast<int32_t>(v.get<int64_t>());
}

json_read::ReadResult<uint64_t> read_u64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) return unexpected(json_read::invalid_value(v, "u64"));  // negative
    return unexpected(json_read::invalid_type(v, "u64"));
}

}  // namespace lumadoc::shell
