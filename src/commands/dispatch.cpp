#include "commands/dispatch.hpp"

#include <atomic>

#include <fmt/format.h>

#include "commands/advanced.hpp"
#include "commands/app.hpp"
#include "commands/document.hpp"
#include "commands/operations.hpp"
#include "commands/road.hpp"
#include "file_io.hpp"
#include "state.hpp"
#include "text_util.hpp"

namespace lumadoc::commands {

namespace {

// One of the two function pointers is set and the other is null; invoke_handler chooses the road
// by testing immediate.
struct CommandDef {
    std::string_view name;
    Reply (*immediate)(const Call&) = nullptr;
    Plan (*plan)(const Call&) = nullptr;
    // A top-level key whose byte array is streamed while the body is parsed.
    std::string_view stream_key = {};
    uint64_t stream_limit = 0;
};

// Built on first use and not changed afterwards, so the pointers that find_command returns stay
// valid.
const std::vector<CommandDef>& command_table() {
    static const std::vector<CommandDef> table = [] {
        std::vector<CommandDef> t = {
            {"get_settings", get_settings},
            {"save_settings", save_settings},
            {"take_launch_paths", take_launch_paths},
            {"get_distribution_channel", get_distribution_channel},
        };
        auto job = [&](std::string_view name, Plan (*plan)(const Call&)) { t.push_back({name, nullptr, plan}); };
        for (const auto& [name, plan] : document_commands()) job(name, plan);
        for (const auto& [name, plan] : operation_commands()) job(name, plan);
        for (const auto& [name, plan] : advanced_commands()) job(name, plan);
        // Without this the image bytes would be built as a tree of JSON numbers. The limit is the
        // same constant that the image writer checks, so a buffer cut short while parsing is also
        // too large there.
        for (auto& d : t)
            if (d.name == "save_rendered_page_image") {
                d.stream_key = "bytes";
                d.stream_limit = kRenderedImageMaxBytes;
            }
        return t;
    }();
    return table;
}

const CommandDef* find_command(std::string_view name) {
    for (const auto& d : command_table())
        if (d.name == name) return &d;
    return nullptr;
}

// Sends the one reply of a job command. If every holder lets go without sending (the executor
// dropped a step of the road), the request is still answered, as a job without a result.
class ReplyOnce {
public:
    ReplyOnce(std::shared_ptr<ReplySink> sink, std::shared_ptr<MainThreadPoster> poster)
        : sink_(std::move(sink)), poster_(std::move(poster)) {}
    // Runs when the last step holding the guard lets go, so no other thread can still be in send()
    // and a plain load is enough.
    ~ReplyOnce() {
        if (!sent_.load()) deliver(error_reject(LumadocError::invalid_argument("background job was cancelled")));
    }
    void send(Reply r) {
        // The exchange lets only the first caller through; later replies are dropped.
        if (sent_.exchange(true)) return;
        deliver(std::move(r));
    }

private:
    void deliver(Reply r) {
        if (!sink_) return;
        if (poster_)
            poster_->post([sink = sink_, r = std::move(r)]() mutable { sink->send(std::move(r)); });
        else
            sink_->send(std::move(r));
    }
    std::shared_ptr<ReplySink> sink_;
    std::shared_ptr<MainThreadPoster> poster_;
    std::atomic<bool> sent_{false};
};

Reply panic_reply(const char* what) {
    return error_reject(LumadocError::invalid_argument(fmt::format("background job panicked: {}", what)));
}

// The files a command works on, as its checks passed them; its name when it has none.
std::vector<std::string> files_of(std::string_view command, std::vector<std::string> checked) {
    if (checked.empty()) checked.emplace_back(command);
    return checked;
}

// A command that no thread could be started for, refused naming the files it was to work on.
Reply refused_reply(const LumadocError& why, const std::vector<std::string>& files) {
    return error_reject(why.about_file(utf8_lossy(joined_paths(files))));
}

// The job's after-steps and its reply, on a runtime worker; here when none will take them.
void finish_job(Executor* ex, JobOutput out, std::shared_ptr<ReplyOnce> guard) {
    auto finish = [out = std::make_shared<JobOutput>(std::move(out)), guard] {
        if (out->then) {
            try {
                out->then();
            } catch (...) {
                // the after-steps never turn a successful job into a failure
            }
        }
        guard->send(std::move(out->reply));
    };
    if (!ex->spawn(finish)) finish();
}

void run_job_command(const DispatchContext& ctx, const CommandDef& def, Request request) {
    auto guard = std::make_shared<ReplyOnce>(std::move(request.reply), ctx.main_thread);
    Executor* ex = ctx.executor.get();
    std::shared_ptr<AppState> state = ctx.state;
    Status spawned = ex->spawn([ex, state, def, body = std::move(request.body), guard]() mutable {
        std::vector<std::string> paths;
        Plan plan = [&]() -> Plan {
            take_checked_paths();
            try {
                ParsedBody parsed = parse_body(body, def.stream_key, def.stream_limit);
                body = Body{};  // the text is no longer needed: free it before the job
                Call call{def.name, parsed, *state, state};
                Plan p = def.plan(call);
                paths = take_checked_paths();
                return p;
            } catch (const std::bad_alloc&) {
                return error_reject(out_of_memory(def.name, "to read the command's arguments"));
            } catch (const std::exception& e) {
                return panic_reply(e.what());
            } catch (...) {
                return panic_reply("unknown failure");
            }
        }();
        if (!plan) {
            guard->send(std::move(plan).error());
            return;
        }
        std::vector<std::string> files = files_of(def.name, std::move(paths));
        const std::vector<std::string> named = files;
        Status started = ex->spawn_blocking([ex, job = std::move(plan).value(), guard,
                                             files = std::move(files)]() mutable {
            JobOutput out;
            {
                WorkingFiles working(std::move(files));
                try {
                    out = job();
                } catch (const std::bad_alloc&) {
                    out = {error_reject(WorkingFiles::out_of_memory()), {}};
                } catch (const std::exception& e) {
                    out = {panic_reply(e.what()), {}};
                } catch (...) {
                    out = {panic_reply("unknown failure"), {}};
                }
            }
            job = nullptr;  // release the job's documents before the reply
            finish_job(ex, std::move(out), guard);
        });
        if (!started) guard->send(refused_reply(started.error(), named));
    });
    if (!spawned) guard->send(refused_reply(spawned.error(), files_of(def.name, {})));
}

}  // namespace

bool is_program_command(std::string_view name) { return find_command(name) != nullptr; }

std::string command_not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

// An unknown name is rejected here before the body is parsed.
bool invoke_handler(const DispatchContext& ctx, Request request) {
    const CommandDef* def = find_command(request.command);
    if (!def) {
        if (request.reply) request.reply->send(shell_reject(command_not_found_message(request.command)));
        return false;
    }
    if (def->immediate) {
        Reply r = [&]() {
            try {
                ParsedBody parsed = parse_body(request.body);
                Call call{def->name, parsed, *ctx.state, ctx.state};
                return def->immediate(call);
            } catch (const std::exception& e) {
                return error_reject(LumadocError::invalid_argument(e.what()));
            }
        }();
        // Goes to the sink directly, not through the poster, since this already runs on the main
        // thread.
        if (request.reply) request.reply->send(std::move(r));
        return true;
    }
    run_job_command(ctx, *def, std::move(request));
    return true;
}

}  // namespace lumadoc::commands
