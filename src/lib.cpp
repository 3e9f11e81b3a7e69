#include "lib.hpp"

#include <glib.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "commands/executor.hpp"
#include "commands/prefetch.hpp"
#include "commands/road.hpp"
#include "config/app_config.hpp"
#include "security/temp_registry.hpp"
#include "shell/assets.hpp"
#include "shell/guard.hpp"
#include "shell/log.hpp"
#include "state.hpp"
#include "text_util.hpp"

extern "C" {
extern const char lumadoc_bridge_js[];
// Marks the end of the script: its address minus the start gives the length, so the text needs no
// terminator.
extern const char lumadoc_bridge_js_end[];
}

namespace lumadoc {

namespace {

constexpr const char* kMainWindow = "main";
constexpr const char* kOpenPathsEvent = "lumadoc://open-paths";

// The dispatcher's context; lives as long as the process (jobs may still run at exit).
commands::DispatchContext* dispatch_context() {
    static auto* ctx = new commands::DispatchContext();
    return ctx;
}

class ReplyAdapter : public commands::ReplySink {
public:
    explicit ReplyAdapter(std::shared_ptr<shell::IpcReply> r) : reply_(std::move(r)) {}
    void send(commands::Reply reply) override {
        using K = commands::Reply::Kind;
        // Anything that is neither Json nor Raw goes out as a rejection.
        auto kind = reply.kind == K::Json  ? shell::IpcReply::Kind::Json
                    : reply.kind == K::Raw ? shell::IpcReply::Kind::Raw
                                           : shell::IpcReply::Kind::Reject;
        reply_->send(kind, std::move(reply.body));
    }

private:
    std::shared_ptr<shell::IpcReply> reply_;
};

class MainPoster : public commands::MainThreadPoster {
public:
    void post(std::function<void()> fn) override {
        // GLib carries only a plain pointer, so the function moves to the heap. The callback runs
        // once, because it returns G_SOURCE_REMOVE, and the destroy callback then deletes the
        // function.
        auto* heap = new std::function<void()>(std::move(fn));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
                shell::guarded("a task on the main loop", *static_cast<std::function<void()>*>(d));
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    }
};

// Moves the request's parts into the dispatcher's form. The reply sits in a shared adapter, so a
// command can answer after this call has returned.
bool invoke_program_command(shell::Shell&, shell::IpcRequest r) {
    commands::Request req;
    req.command = std::move(r.command);
    req.body = r.raw ? commands::Body::raw(std::move(r.body)) : commands::Body::json(std::move(r.body));
    req.reply = std::make_shared<ReplyAdapter>(std::move(r.reply));
    return commands::invoke_handler(*dispatch_context(), std::move(req));
}

// Compact, on one line. Linux paths may hold bytes that are not UTF-8; with the replace handler
// these become U+FFFD, where the default handler would throw.
std::string json_text(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

struct ConfigJob {
    config::AppConfig result;
};

// Writes its result through a pointer to the starter's stack, which is valid only because the
// starter joins this thread before it returns.
void* build_config_thread(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    std::string_view bridge(lumadoc_bridge_js, static_cast<size_t>(lumadoc_bridge_js_end - lumadoc_bridge_js));
    job->result = config::build_app_config({bridge});
    return nullptr;
}

// The compiled-in configuration, built on its own short-lived thread with an 8 MiB stack.
config::AppConfig build_config_on_thread() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_config_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // pthread_create returns its error number and need not set errno, so the text comes from
        // rc.
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(1);
    }
    // Linux allows 15 characters and a terminator here; this name has exactly 15, and a longer one
    // would be refused.
    pthread_setname_np(thread, "gen-app-context");
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace

void run(int argc, char** argv) {
    ignore_write_signals();

    shell::Builder builder;
    builder.updater()
        .process()
        .single_instance(on_second_instance)
        .logging(shell::LogSettings{})
        .dialogs()
        .opener(true)
        .setup(on_setup)
        .invoke_handler(invoke_program_command);

    config::AppConfig cfg = build_config_on_thread();

    std::string error;
    std::unique_ptr<shell::Shell> app = builder.build(std::move(cfg), argc, argv, &error);
    if (!app) {
        std::fprintf(stderr, "error while building Lumadoc application: %s\n", error.c_str());
        std::exit(1);
    }
    auto* ctx = dispatch_context();
    auto executor = std::make_shared<commands::ThreadPoolExecutor>();
    if (Status started = executor->started(); !started) {
        std::fprintf(stderr, "error while starting Lumadoc: %s\n", started.error().display().c_str());
        std::exit(1);
    }
    ctx->executor = std::move(executor);
    ctx->main_thread = std::make_shared<MainPoster>();

    int status = app->run(on_run_event);
    // Jobs still running are abandoned, as they would be by any exit; nothing waits for them, but
    // their temporary files go and nothing of theirs is renamed into place from here on.
    security::stop_temp_files();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void ignore_write_signals() {
    // A closed pipe (a reader of our standard output gone) or a file-size limit must not end the
    // program: the write fails with EPIPE or EFBIG and is reported like any other failure.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void on_setup(shell::Shell& app) {
    // Failures here only mean that the page's updater and restart calls are refused.
    (void)app.add_capability(config::Capability{
        "direct-updater", {kMainWindow}, true, {"updater:default", "process:default"}});

    std::optional<std::string> data_dir = app.app_data_dir();
    std::vector<std::string> launch_paths = parse_cli_pdf_paths(app.process_args());
    // The page opens the first launch path as soon as it runs: its inspection and text get a
    // head start while the page loads.
    if (!launch_paths.empty())
        if (auto checked = commands::check_input(launch_paths.front()))
            commands::prefetch_launch_document(dispatch_context()->executor, *checked);
    // The launch paths are moved away here, so the prefetch has to look at the first one earlier.
    auto state = std::make_shared<AppState>(data_dir, std::move(launch_paths));
    // The dispatcher and the shell share this one state object.
    dispatch_context()->state = state;
    app.manage(state);

    // Comes after manage(), so the state is registered before the window is shown.
    focus_main_window(app);
    shell::log_info("lumadoc_lib", fmt::format("{} {} started", app.config().product_name, app.config().version));
}

void on_run_event(shell::Shell& app, const shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEvent::Kind::OpenUrls: {
            std::vector<std::string> paths = opened_urls_to_paths(event.urls);
            // URLs that yield no path leave the window as it is, whereas a second launch raises it
            // even without files.
            if (paths.empty()) return;
            focus_main_window(app);
            app.emit(kOpenPathsEvent, json_text(paths));
            break;
        }
        case shell::RunEvent::Kind::Reopen:
            focus_main_window(app);
            break;
        default:
            break;  // an exit request is never prevented
    }
}

void on_second_instance(shell::Shell& app, std::vector<std::string> args, std::string cwd) {
    focus_main_window(app);
    // Relative paths must be resolved first: they belong to the second process's working
    // directory, not to this one's.
    std::vector<std::string> paths = parse_cli_pdf_paths(resolve_forwarded_args(args, cwd));
    if (paths.empty()) return;
    app.emit(kOpenPathsEvent, json_text(paths));
}

// Does nothing when the main window does not exist. The window is restored and shown before it is
// given the focus.
void focus_main_window(shell::Shell& app) {
    if (!app.has_window(kMainWindow)) return;
    app.unminimize(kMainWindow);
    app.show(kMainWindow);
    app.set_focus(kMainWindow);
}

// Keeps the number and order of the arguments. With cwd "/home/u", "a.pdf" becomes
// "/home/u/a.pdf", while "--x" and "/tmp/b.pdf" pass through. Trimming decides the case, but only
// a joined path is stored trimmed.
std::vector<std::string> resolve_forwarded_args(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view t = trim_unicode(args[i]);
        // The empty cwd test also protects base.back() below, which needs at least one character.
        if (i == 0 || t.empty() || t.front() == '-' || t.front() == '/' || cwd.empty()) {
            out.push_back(args[i]);
            continue;
        }
        std::string base = cwd;
        if (base.back() != '/') base.push_back('/');
        out.push_back(base + std::string(t));
    }
    return out;
}

std::vector<std::string> opened_urls_to_paths(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    for (const auto& url : urls) {
        size_t colon = url.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        std::string_view rest = std::string_view(url).substr(colon + 1);
        std::string_view host;
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            size_t end = rest.find_first_of("/?#");
            std::string_view authority = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
            // Reduces the authority to its host: "me@localhost:80" loses "me@" here and ":80" on
            // the next line, leaving "localhost".
            if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
            if (size_t pc = authority.rfind(':'); pc != std::string_view::npos) authority = authority.substr(0, pc);
            host = authority;
        }
        std::string_view path = rest.substr(0, rest.find_first_of("?#"));
        if (path.empty() || path.front() != '/') continue;
        if (!host.empty() && ascii_lower(host) != "localhost") continue;
        // Decoded only after the query and fragment are cut off, so an encoded "?" or "#" in a
        // file name does not end the path.
        out.push_back(utf8_lossy(shell::percent_decode(path)));
    }
    return out;
}

}  // namespace lumadoc
