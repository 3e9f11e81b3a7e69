// The common road of a command: argument decoding with the shell's messages, path checks,
// the one job and its reply. Shared by the command modules; not part of the host interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/body.hpp"
#include "commands/host.hpp"
#include "error.hpp"
#include "pdf/json_read.hpp"
#include "pdf/types.hpp"

namespace lumadoc {
class AppState;
}

namespace lumadoc::commands {

// One call of a command: its name, its decoded body and the application state.
struct Call {
    std::string_view name;
    const ParsedBody& body;
    AppState& state;
    std::shared_ptr<AppState> shared_state;  // for steps that outlive the call's task
};

// What the job hands back to its task: the reply, and steps to run in the task before it
// leaves (only after a successful job).
struct JobOutput {
    Reply reply;
    std::function<void()> then;
};
using Job = std::function<JobOutput()>;
// A job command's task work before its job: decoding and checks, ending in the job or a reply.
using Plan = Expected<Job, Reply>;

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);
// The shell's own refusal: a JSON string.
Reply shell_reject(std::string_view message);
// A program failure: its SerializedError.
Reply error_reject(const LumadocError& e);
Reply json_reply(const pdf::OJson& value);

// Looks the key up in the body and reads it; the rejection carries the shell's frame.
Expected<const nlohmann::json*, Reply> arg_value(const Call& call, std::string_view key);

template <class T>
Expected<T, Reply> arg(const Call& call, std::string_view key, json_read::ReadResult<T> (*reader)(const nlohmann::json&)) {
    auto v = arg_value(call, key);
    if (!v) return unexpected(std::move(v).error());
    auto r = reader(**v);
    if (!r) return unexpected(shell_reject(invalid_args_message(key, call.name, r.error())));
    return std::move(r).value();
}

// A byte list (JSON array of 0..255), taken from the streamed key when the body streamed it.
Expected<ByteList, Reply> byte_list_arg(const Call& call, std::string_view key);

Expected<std::string, Reply> check_input(std::string_view path);
Expected<std::vector<std::string>, Reply> check_inputs(const std::vector<std::string>& paths);
Expected<std::string, Reply> check_output_file(std::string_view path);
Expected<std::string, Reply> check_output_dir(std::string_view path);
// The paths that the checks above passed on this thread since the last call, in order.
std::vector<std::string> take_checked_paths();

// The reply of a job that returns a record (JSON) or an error.
template <class T>
JobOutput json_output(const Result<T>& r) {
    if (!r) return {error_reject(r.error()), {}};
    if constexpr (std::is_same_v<T, pdf::OJson>) {
        return {json_reply(*r), {}};
    } else {
        using pdf::to_json;
        return {json_reply(to_json(*r)), {}};
    }
}
JobOutput bytes_output(Result<std::string> r);

// A job around one engine call whose record converts with to_json.
template <class F>
Job engine_job(F f) {
    return [f = std::move(f)]() mutable { return json_output(f()); };
}

}  // namespace lumadoc::commands
