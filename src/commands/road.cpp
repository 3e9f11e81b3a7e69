#include "commands/road.hpp"

#include <utility>

#include <fmt/format.h>

#include "security/path_guard.hpp"

namespace lumadoc::commands {

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Dumping through a JSON value adds the quotes and escapes, so a message that itself contains
// quotes stays valid JSON.
Reply shell_reject(std::string_view message) {
    return Reply::reject(pdf::dump_compact(pdf::OJson(std::string(message))));
}

Reply error_reject(const LumadocError& e) { return Reply::reject(pdf::dump_compact(e.serialize())); }

Reply json_reply(const pdf::OJson& value) { return Reply::json(pdf::dump_compact(value)); }

// The pointer leads into call.body, so it must not outlive the body. A key present with null is
// returned like any other value, leaving the reader to judge it; a body that is not an object
// counts as missing the key.
Expected<const nlohmann::json*, Reply> arg_value(const Call& call, std::string_view key) {
    auto frame = [&](std::string reason) {
        return unexpected(shell_reject(invalid_args_message(key, call.name, reason)));
    };
    if (call.body.raw)
        return frame(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 call.name, key));
    if (call.body.parse_error) return frame(*call.body.parse_error);
    const auto& v = call.body.value;
    if (v.is_object()) {
        auto it = v.find(std::string(key));
        if (it != v.end()) return &*it;
    }
    // With the frame, a merge without its output reads: invalid args `outputPath` for command
    // `merge_pdf_files`: command merge_pdf_files missing required key outputPath.
    return frame(fmt::format("command {} missing required key {}", call.name, key));
}

Expected<ByteList, Reply> byte_list_arg(const Call& call, std::string_view key) {
    if (!call.body.raw && !call.body.parse_error && call.body.streamed) {
        if (!*call.body.streamed)
            return unexpected(shell_reject(invalid_args_message(key, call.name, call.body.streamed->error())));
        return call.body.streamed->value();
    }
    auto v = arg_value(call, key);
    if (!v) return unexpected(std::move(v).error());
    const auto& j = **v;
    // Not streamed: either not an array (refused here) or a small body read as a DOM.
    if (!j.is_array())
        return unexpected(shell_reject(invalid_args_message(key, call.name, json_read::invalid_type(j, "a sequence"))));
    ByteList out;
    // One bad element refuses the whole list: [0, 255, 256] fails at 256 and no bytes are
    // returned.
    for (const auto& e : j) {
        auto byte = json_read::read_u8(e);
        if (!byte) return unexpected(shell_reject(invalid_args_message(key, call.name, byte.error())));
        out.data.push_back(*byte);
    }
    out.count = out.data.size();
    return out;
}

namespace {

// The paths the current task has checked, for naming them when its job runs out of memory.
thread_local std::vector<std::string> checked_paths;

Expected<std::string, Reply> checked(Result<std::string> r) {
    if (!r) return unexpected(error_reject(r.error()));
    checked_paths.push_back(*r);
    return std::move(r).value();
}

}  // namespace

Expected<std::string, Reply> check_input(std::string_view path) { return checked(security::validate_input_file(path)); }
Expected<std::string, Reply> check_output_file(std::string_view path) {
    return checked(security::validate_output_file(path));
}
Expected<std::string, Reply> check_output_dir(std::string_view path) {
    return checked(security::validate_output_dir(path));
}

std::vector<std::string> take_checked_paths() { return std::exchange(checked_paths, {}); }

// Stops at the first path that fails and replies with its error alone. On success the result
// matches the request in order and length, duplicates included.
Expected<std::vector<std::string>, Reply> check_inputs(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
        auto c = check_input(p);
        if (!c) return unexpected(std::move(c).error());
        out.push_back(std::move(c).value());
    }
    return out;
}

// Taken by value so that the file's bytes can be moved into the reply instead of copied.
JobOutput bytes_output(Result<std::string> r) {
    if (!r) return {error_reject(r.error()), {}};
    return {Reply::raw(std::move(r).value()), {}};
}

}  // namespace lumadoc::commands
