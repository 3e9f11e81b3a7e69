// Internals shared by the shell's source files (not part of its interface).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/updater.hpp"

namespace lumadoc::shell {

struct Builder::Services {
    bool updater = false, process = false, single_instance = false, logging = false, dialogs = false, opener = false;
    bool open_links_on_click = false;
    SecondInstanceFn on_second_instance;
    LogSettings log;
    SetupFn setup;
    InvokeHandlerFn invoke;
};

struct Shell::Impl {
    Shell* self = nullptr;
    config::AppConfig cfg;
    std::vector<std::string> args;
    std::vector<std::string> exec_args;  // for restart
    std::shared_ptr<Builder::Services> services;
    std::unique_ptr<Acl> acl;

    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::thread::id main_thread;
    RunEventFn run_event;
    std::any managed;
    int exit_code = 0;

    // Events wait here until our page's document exists; the bridge holds them after that.
    bool page_committed = false;
    std::vector<std::pair<std::string, std::string>> held_events;

    // Native file drags over the window.
    GdkDragContext* drag_ctx = nullptr;
    std::vector<std::string> drag_paths;
    bool drag_entered = false;
    bool drop_pending = false;
    gint64 last_over_us = 0;
    int drag_x = 0, drag_y = 0;

    // Updates found by a check, by resource id.
    std::mutex resources_mutex;
    std::map<int, UpdateInfo> updates;
    int next_rid = 1;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    void post(std::function<void()> fn);
    void emit_now(const std::string& event, const std::string& payload);
    void dispatch(IpcRequest req);
};

void observe(std::string_view what, std::string_view detail);

// Services (services.cpp): answers false when the command is not one of ours.
bool handle_shell_command(Shell::Impl& impl, const std::string& command, const nlohmann::json& args,
                          const std::shared_ptr<IpcReply>& reply);
void reply_json(const std::shared_ptr<IpcReply>& reply, const nlohmann::json& value);
void reply_reject(const std::shared_ptr<IpcReply>& reply, const std::string& message);

// Releases the single-instance name and re-executes this program; answers only on failure.
std::string restart_process(Shell::Impl& impl);
// Opens a URL of the opener's scope with the desktop's handler.
void open_external_url(Shell::Impl& impl, const std::string& url);

}  // namespace lumadoc::shell
