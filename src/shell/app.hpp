// Our desktop shell: one GtkApplication with one window holding a WebKitWebView, the asset
// scheme, the IPC bridge, events to the page, the permission tables and the services
// (updater, process, single instance, logging, dialogs, opener).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace lumadoc::shell {

struct RunEvent {
    enum class Kind { Ready, OpenUrls, Reopen, ExitRequested, Exit, Other };
    Kind kind = Kind::Other;
    std::vector<std::string> urls;  // OpenUrls
};

// One reply to one IPC request; send() may be called from any thread, exactly once.
class IpcReply {
public:
    enum class Kind { Json, Raw, Reject };
    virtual ~IpcReply() = default;
    virtual void send(Kind kind, std::string body) = 0;
};

struct IpcRequest {
    std::string command;
    std::string body;
    bool raw = false;  // the body is raw bytes, not JSON text
    std::shared_ptr<IpcReply> reply;
};

class Shell;
using SetupFn = std::function<void(Shell&)>;
using RunEventFn = std::function<void(Shell&, const RunEvent&)>;
using SecondInstanceFn = std::function<void(Shell&, std::vector<std::string> args, std::string cwd)>;
// Program commands: answers whether the name was one (and has then replied or will reply).
using InvokeHandlerFn = std::function<bool(Shell&, IpcRequest)>;

struct LogSettings {
    std::string file_name_template = "{}.log";  // filled with the product name
    uint64_t max_file_size = 2 * 1024 * 1024;
    bool to_stdout = true;
};

// For test tools only: sees what the shell does ("asset", "ipc", "emit", "shown" ...). The
// application never installs one.
using ShellObserver = std::function<void(std::string_view what, std::string_view detail)>;
void set_shell_observer(ShellObserver observer);
// For test tools only: the body of an async function run once in our page after it has loaded;
// its result is reported to the observer as "page-script".
void set_test_page_script(std::string body);

class Builder {
public:
    Builder();
    Builder& updater();
    Builder& process();
    Builder& single_instance(SecondInstanceFn on_second_instance);
    Builder& logging(LogSettings settings);
    Builder& dialogs();
    Builder& opener(bool open_links_on_click);
    Builder& setup(SetupFn fn);
    Builder& invoke_handler(InvokeHandlerFn fn);

    // Builds the shell: each service's set-up in registration order. A second launch hands its
    // arguments to the running instance and ends the process here with status 0.
    // Answers nothing and sets *error when building fails.
    std::unique_ptr<Shell> build(config::AppConfig cfg, int argc, char** argv, std::string* error);

private:
    friend class Shell;
    struct Services;
    std::shared_ptr<Services> s_;
};

class Shell {
public:
    ~Shell();
    // Runs the event loop; answers the process exit code.
    int run(RunEventFn on_run_event);

    const config::AppConfig& config() const;
    const std::vector<std::string>& process_args() const;

    // Window operations; on another thread they are carried out on the main thread.
    bool has_window(std::string_view label) const;
    void unminimize(std::string_view label);
    void show(std::string_view label);
    void set_focus(std::string_view label);

    // To every page; payload is JSON text. Held until the page is there; thread-safe.
    void emit(std::string_view event, std::string payload_json);

    bool add_capability(const config::Capability& capability);

    // The managed state (set once in the set-up step).
    void manage(std::any state);
    const std::any& managed() const;

    // Runs fn on the main thread (now, when already there).
    void post_to_main(std::function<void()> fn);

    // The per-user folders named after the application identifier.
    std::optional<std::string> app_data_dir() const;
    std::string app_log_dir() const;

    struct Impl;

private:
    friend class Builder;
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Keeps number formatting locale-independent after the toolkit has set the user's locale.
void keep_numeric_locale_c();

}  // namespace lumadoc::shell
