// The entry of every IPC request for the program's own 28 commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/host.hpp"

namespace lumadoc {
class AppState;
}

namespace lumadoc::commands {

// The request body as the page sent it. Not decoded yet: job commands decode it on a worker,
// so a large body never costs the main thread a JSON parse.
struct Body {
    enum class Kind {
        Json,  // text of one JSON value (the argument object)
        Raw,   // a raw-bytes payload
    };
    Kind kind = Kind::Json;
    std::string data;

    static Body json(std::string text) { return {Kind::Json, std::move(text)}; }
    static Body raw(std::string bytes) { return {Kind::Raw, std::move(bytes)}; }
};

struct Request {
    std::string command;
    Body body;
    std::shared_ptr<ReplySink> reply;
};

// What the host hands the dispatcher; all of it lives as long as the process.
struct DispatchContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<Executor> executor;
    // Optional: when set, every reply is posted here before it reaches the sink.
    std::shared_ptr<MainThreadPoster> main_thread;
};

// Called on the main thread for every request that is not one of the shell's own commands.
// Answers true when the name is a program command: an immediate command has replied before
// this returns; a job command replies later, from its task. Answers false for any other name,
// after rejecting the request with "Command {} not found" (a JSON string) on its sink.
// Never blocks on file work.
bool invoke_handler(const DispatchContext& ctx, Request request);

bool is_program_command(std::string_view name);
std::string command_not_found_message(std::string_view name);

}  // namespace lumadoc::commands
