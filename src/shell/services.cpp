// The shell's own commands: dialogs, opener, updater, process, resources and small queries.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "security/temp_registry.hpp"
#include "shell/app_impl.hpp"
#include "shell/args.hpp"
#include "shell/guard.hpp"
#include "shell/log.hpp"
#include "shell/rules.hpp"

namespace lumadoc::shell {

namespace {

using nlohmann::json;
using json_read::read_bool;
using json_read::read_i32;
using json_read::read_string;
using json_read::read_string_list;
using json_read::read_u64;
using Done = ArgResult<Unit>;

constexpr const char* kTarget = "lumadoc_shell";

// Bytes that are not valid UTF-8, as file names may contain, become replacement characters; the
// default handler would throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Extension patterns that ignore letter case: "pdf" -> "*.[pP][dD][fF]".
std::string case_insensitive_pattern(const std::string& ext) {
    std::string p = "*.";
    for (char c : ext) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // ASCII cases differ in bit 0x20 alone: 'P' (0x50) with the bit set is 'p' (0x70), and
            // clearing it leads back.
            char lo = static_cast<char>(c | 0x20), up = static_cast<char>(lo & ~0x20);
            p += '[';
            p += lo;
            p += up;
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            p += '[';
            p += c;
            p += ']';
        } else {
            p += c;
        }
    }
    return p;
}

struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// Empty extensions are removed and a filter left with none is dropped, so a returned filter has at
// least one. answer_chooser relies on this when it takes extensions.front().
json_read::ReadResult<std::vector<Filter>> read_filters(const json& v) {
    if (!v.is_array()) return unexpected(json_read::invalid_type(v, "a sequence"));
    static const std::vector<json_read::Field<Filter>> fields = {
        json_read::field("name", &Filter::name, read_string),
        json_read::field("extensions", &Filter::extensions, read_string_list)};
    std::vector<Filter> out;
    for (const auto& f : v) {
        auto filter = json_read::read_record(f, "DialogFilter", fields);
        if (!filter) return unexpected(std::move(filter).error());
        std::erase(filter->extensions, std::string());
        if (!filter->extensions.empty()) out.push_back(std::move(filter).value());
    }
    return out;
}

json_read::ReadResult<GtkMessageType> read_message_kind(const json& v) {
    static const std::vector<std::string_view> kinds = {"info", "warning", "error"};
    // Runs parallel to kinds, since the index found there selects the type: "warning" is index 1
    // and gives GTK_MESSAGE_WARNING. A new kind needs an entry at the same place in both.
    static const GtkMessageType types[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR};
    auto i = json_read::read_variant(v, kinds);
    if (!i) return unexpected(std::move(i).error());
    return types[*i];
}

// The result has the order of filters, one entry each. The pointers are borrowed from the chooser,
// and answer_chooser uses them only to recognise the current filter.
std::vector<GtkFileFilter*> add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
    std::vector<GtkFileFilter*> made;
    for (const auto& f : filters) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, f.name.c_str());
        for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, case_insensitive_pattern(e).c_str());
        gtk_file_chooser_add_filter(chooser, ff);  // the chooser takes the floating reference
        made.push_back(ff);
    }
    return made;
}

// A path that ends in a slash gives an empty name.
std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Directories count as existing. Any stat failure, such as a dangling link or an unreadable parent
// folder, counts as absent.
bool file_exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Carries a file dialog's state from file_dialog, which allocates it, to answer_chooser, which
// frees it. gtk_filters[i] must stay the GTK object made from filters[i].
struct DialogJob {
    Shell::Impl* impl;
    std::shared_ptr<IpcReply> reply;
    std::vector<Filter> filters;
    std::vector<GtkFileFilter*> gtk_filters;
    bool multiple = false;
    bool save = false;
};

bool confirm_replace(GtkWindow* parent, const std::string& path) {
    GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "A file named “%s” already exists. Replace it?", base_name(path).c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Replace file");
    gtk_dialog_add_buttons(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    // Enter must never replace a file by accident: the safe button has the focus too.
    if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL))
        gtk_widget_grab_focus(cancel);
    // Runs a nested main loop until the user answers, so other events are handled meanwhile.
    // Closing the window gives a response other than ACCEPT and so counts as a refusal.
    int r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return r == GTK_RESPONSE_ACCEPT;
}

void answer_chooser(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Taking ownership first frees the job on each way out, cancelling included.
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Null stands for a cancelled dialog; otherwise the page gets an array when multiple was asked
    // for and a single string when not.
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (job->multiple) {
            answer = json::array();
            // The list and its strings belong to the caller: each string is freed once JSON has
            // copied it, then the list cells.
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* l = files; l; l = l->next) {
                answer.push_back(static_cast<char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
        } else if (gchar* f = gtk_file_chooser_get_filename(chooser)) {
            std::string path = f;
            g_free(f);
            if (job->save && !job->filters.empty()) {
                // A name typed without an extension gets the chosen filter's first one.
                const Filter* chosen = &job->filters.front();
                // The current filter is mapped back to ours by pointer; if none matches, the first
                // stays chosen. With the second filter {"png"} current, "chart" becomes
                // "chart.png".
                GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
                for (size_t i = 0; i < job->gtk_filters.size(); ++i)
                    if (job->gtk_filters[i] == current) chosen = &job->filters[i];
                std::string completed = save_path_with_extension(path, chosen->extensions.front());
                // The chooser only asked about the name as typed.
                if (completed != path && file_exists(completed) && !confirm_replace(job->impl->window, completed))
                    completed.clear();
                path = completed;
            }
            // A declined replacement has emptied the path, so the page sees the same null as for a
            // cancelled dialog.
            if (!path.empty()) answer = path;
        }
    }
    gtk_native_dialog_destroy(dialog);
    // Drops the reference that gtk_file_chooser_native_new gave to file_dialog; destroying the
    // native dialog does not release it.
    g_object_unref(dialog);
    reply_json(job->reply, answer);
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    guarded("the file dialog", [&] { answer_chooser(dialog, response, data); });
}

// Returns as soon as the dialog is shown; the reply is sent later from the response handler. An
// error returned by LMD_TRY has sent nothing yet, and handle_shell_command turns it into the
// rejection.
Done file_dialog(Shell::Impl& impl, const ShellArgs& args, const std::shared_ptr<IpcReply>& reply, bool save) {
    // Everything is read before a dialog appears: a refused call shows nothing.
    bool directory = false, multiple = false;
    // Saving ignores both options without even checking their types.
    if (!save) {
        directory = LMD_TRY(args.optional("directory", read_bool, false));
        multiple = LMD_TRY(args.optional("multiple", read_bool, false));
    }
    std::string title = LMD_TRY(args.optional<std::string>("title", read_string, save        ? "Save"
                                                                                : directory ? "Choose a folder"
                                                                                            : "Open"));
    std::string def = LMD_TRY(args.optional<std::string>("defaultPath", read_string, {}));
    std::vector<Filter> filters = LMD_TRY(args.optional<std::vector<Filter>>("filters", read_filters, {}));
    // Patterns select files, so they have no use when a folder is chosen.
    if (directory) filters.clear();

    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), impl.window, action,
                                                               save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Restricting the choice to local files matters because the answer is read back as file names,
    // not URIs.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // The job takes over the filters, so the GTK filters below must be built from job->filters:
    // the local vector has been moved from. The response handler becomes the owner.
    auto* job = new DialogJob{&impl, reply, std::move(filters), {}, multiple, save};
    job->gtk_filters = add_filters(chooser, job->filters);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!def.empty()) {
            size_t slash = def.rfind('/');
            if (slash != std::string::npos) {
                // "/home/a/report.pdf" splits into "/home/a" and "report.pdf". For "/report.pdf"
                // the slash is at 0, and keeping one character gives the root instead of an empty
                // folder.
                gtk_file_chooser_set_current_folder(chooser, def.substr(0, slash == 0 ? 1 : slash).c_str());
                gtk_file_chooser_set_current_name(chooser, def.substr(slash + 1).c_str());
            } else {
                gtk_file_chooser_set_current_name(chooser, def.c_str());
            }
        }
    } else if (!def.empty()) {
        // When opening, the whole default path is taken as the folder to start in.
        gtk_file_chooser_set_current_folder(chooser, def.c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return Unit{};
}

// Answers true when the OK button was pressed and false for any other response. Like file_dialog,
// it returns before the user has chosen.
Done message_dialog(Shell::Impl& impl, const ShellArgs& args, const std::shared_ptr<IpcReply>& reply) {
    std::string message = LMD_TRY(args.required("message", read_string));
    std::string title = LMD_TRY(args.optional("title", read_string, impl.cfg.product_name));
    GtkMessageType type = LMD_TRY(args.optional("kind", read_message_kind, GTK_MESSAGE_INFO));
    std::string ok = LMD_TRY(args.optional<std::string>("okLabel", read_string, "OK"));
    std::string cancel = LMD_TRY(args.optional<std::string>("cancelLabel", read_string, {}));
    std::string buttons = LMD_TRY(args.optional<std::string>("buttons", read_string, {}));
    // An explicit cancelLabel wins over the preset. Without one, "YesNo" gives "No", "OkCancel"
    // gives "Cancel", and any other value leaves a single button.
    if (cancel.empty() && (buttons == "OkCancel" || buttons == "YesNo")) cancel = buttons == "YesNo" ? "No" : "Cancel";
    // Asks whether the label was given, not whether it equals "OK", so a page can pass "OK" with
    // "YesNo" and keep it.
    if (buttons == "YesNo" && !args.has("okLabel")) ok = "Yes";
    // The "%s" format shows percent signs in the message as text instead of reading them as
    // conversions.
    GtkWidget* d = gtk_message_dialog_new(impl.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                          GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    if (!cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(d), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), ok.c_str(), GTK_RESPONSE_OK);
    // With two buttons the cancelling one is the default and gets the focus, so a stray Enter does
    // not confirm.
    gtk_dialog_set_default_response(GTK_DIALOG(d), cancel.empty() ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    if (GtkWidget* def = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), cancel.empty() ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL))
        gtk_widget_grab_focus(def);
    // A signal handler gets one plain pointer, so a heap copy of the shared_ptr keeps the reply
    // alive until the response, where a unique_ptr takes it back.
    auto* holder = new std::shared_ptr<IpcReply>(reply);
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                         std::unique_ptr<std::shared_ptr<IpcReply>> r(static_cast<std::shared_ptr<IpcReply>*>(data));
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                         guarded("the message dialog", [&] { reply_json(*r, response == GTK_RESPONSE_OK); });
                     }),
                     holder);
    gtk_widget_show(d);
    return Unit{};
}

// What is needed to answer once the file manager has replied or failed. folder_uri is the parent
// folder, or the item's own URI if it has no parent.
struct RevealJob {
    std::shared_ptr<IpcReply> reply;
    std::string folder_uri;
};

// No file manager on the bus (or it failed): open the folder instead.
void reveal_by_opening_folder(const RevealJob& job) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(job.folder_uri.c_str(), nullptr, &err)) {
        reply_reject(job.reply, fmt::format("cannot reveal the file: {}", err ? err->message : "no file manager"));
        if (err) g_error_free(err);
    } else {
        reply_json(job.reply, nullptr);
    }
}

void on_show_items_done(GObject* src, GAsyncResult* res, gpointer data) {
    // Takes back the job that reveal_item released into the call.
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    // The error text is dropped because a null result already signals the failure, and the
    // fallback reports its own error.
    if (err) g_error_free(err);
    guarded("revealing a file", [&] {
        if (v) reply_json(job->reply, nullptr);
        else reveal_by_opening_folder(*job);
    });
    if (v) g_variant_unref(v);
}

// "path" wins when both arguments are present. An empty "paths" list leaves the path empty and is
// refused like a missing file.
Done reveal_item(Shell::Impl& impl, const ShellArgs& args, const std::shared_ptr<IpcReply>& reply) {
    // One path, or the first of a list of them.
    std::string path;
    if (!args.has("path") && args.has("paths")) {
        auto paths = LMD_TRY(args.required("paths", read_string_list));
        if (!paths.empty()) path = paths.front();
    } else {
        path = LMD_TRY(args.required("path", read_string));
    }
    if (path.empty() || !file_exists(path)) {
        reply_reject(reply, fmt::format("Path does not exist: {}", path));
        return Unit{};
    }
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    GFile* parent = g_file_get_parent(file);
    // The root has no parent, so its own URI is used. Copying it gives parent_uri separate memory,
    // to be freed on its own below.
    gchar* parent_uri = parent ? g_file_get_uri(parent) : g_strdup(uri);
    auto job = std::make_unique<RevealJob>(RevealJob{reply, parent_uri});
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl.app))) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        // The builder copies the URI, so it can be freed below while the call is still under way.
        g_variant_builder_add(&b, "s", uri);
        // The call is asynchronous and the callback owns the job from here. No answer within 5000
        // ms ends it with an error, which leads to opening the folder instead.
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &b, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items_done, job.release());
    } else {
        // The job was not released on this branch, so the unique_ptr frees it on return.
        reveal_by_opening_folder(*job);
    }
    g_free(uri);
    g_free(parent_uri);
    if (parent) g_object_unref(parent);
    g_object_unref(file);
    return Unit{};
}

// An empty date or empty notes are sent as null, so the page can tell "not given" without testing
// for empty strings.
json update_record(int rid, const UpdateInfo& u) {
    return {{"rid", rid},           {"currentVersion", u.current_version},
            {"version", u.version}, {"date", u.date.empty() ? json(nullptr) : json(u.date)},
            {"body", u.notes.empty() ? json(nullptr) : json(u.notes)}, {"rawJson", u.raw}};
}

Done updater_check(Shell::Impl& impl, const ShellArgs& args, const std::shared_ptr<IpcReply>& reply) {
    uint64_t asked = LMD_TRY(args.optional<uint64_t>("timeout", read_u64, 15000));
    // Zero means the default and large values are capped: 0 gives 15000 and 900000 gives 600000.
    // The cap comes before the cast, so a 64-bit value cannot wrap.
    unsigned timeout = asked == 0 ? 15000 : static_cast<unsigned>(std::min<uint64_t>(asked, 600000));
    // The thread keeps a bare pointer, so the Impl must outlive it; the reply is shared and lives
    // as long as the thread needs it.
    Shell::Impl* p = &impl;
    detached_thread("update check", [p, timeout, reply] {
        CheckOutcome out = check_for_update(p->cfg.updater, p->cfg.version, timeout);
        if (!out.error.empty()) {
            log_warn(kTarget, "update check failed: " + out.error);
            reply_reject(reply, out.error);
            return;
        }
        if (!out.update) {
            reply_json(reply, nullptr);
            return;
        }
        int rid;
        {
            // The mutex covers both the counter and the map, which other commands use from their
            // own threads. The reply is sent after it is released.
            std::lock_guard lock(p->resources_mutex);
            rid = p->next_rid++;
            // The stored copy lets a later install name this update by its rid without checking
            // again. It stays until close_resource removes it.
            p->updates[rid] = *out.update;
        }
        reply_json(reply, update_record(rid, *out.update));
    });
    return Unit{};
}

Done updater_download_and_install(Shell::Impl& impl, const ShellArgs& args, const std::shared_ptr<IpcReply>& reply) {
    uint32_t rid = LMD_TRY(args.required("rid", json_read::read_u32));
    UpdateInfo update;
    {
        std::lock_guard lock(impl.resources_mutex);
        auto it = impl.updates.find(rid);
        if (it == impl.updates.end()) {
            reply_reject(reply, "resource id invalid");
            return Unit{};
        }
        // Copied out under the lock, so closing the resource during the download does not disturb
        // the installation.
        update = it->second;
    }
    Shell::Impl* p = &impl;
    detached_thread("update installation", [p, rid, update, reply] {
        // Adds the rid to each event so that the page can tell concurrent downloads apart, e.g.
        // {"data":{"chunkLength":4096},"event":"Progress","rid":3}.
        auto send = [p, rid](json payload) {
            payload["rid"] = rid;
            p->self->emit("lumadoc://updater-progress", dump(payload));
        };
        // These callbacks refer to send on this thread's stack, so they must not be called after
        // download_and_install has returned.
        DownloadEvents ev;
        ev.started = [&](std::optional<uint64_t> len) {
            // contentLength is null when the size is not known in advance.
            send({{"event", "Started"}, {"data", {{"contentLength", len ? json(*len) : json(nullptr)}}}});
        };
        ev.progress = [&](uint64_t n) { send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
        ev.finished = [&] { send({{"event", "Finished"}}); };
        std::string error = download_and_install(p->cfg.updater, update, ev);
        // An empty string means success.
        if (!error.empty()) {
            log_warn(kTarget, "update failed: " + error);
            reply_reject(reply, error);
            return;
        }
        log_info(kTarget, fmt::format("update {} installed", update.version));
        reply_json(reply, nullptr);
    });
    return Unit{};
}

Done open_url(const ShellArgs& args, const std::shared_ptr<IpcReply>& reply) {
    std::string url = LMD_TRY(args.required("url", read_string));
    // The check comes before the launch, so a refused URL never reaches the desktop's handlers.
    if (!opener_url_allowed(url)) {
        reply_reject(reply, fmt::format("Not allowed to open url {}", url));
        return Unit{};
    }
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        reply_json(reply, nullptr);
    } else {
        reply_reject(reply, fmt::format("cannot open {}: {}", url, err ? err->message : "no handler"));
        if (err) g_error_free(err);
    }
    return Unit{};
}

Done close_resource(Shell::Impl& impl, const ShellArgs& args, const std::shared_ptr<IpcReply>& reply) {
    uint32_t rid = LMD_TRY(args.required("rid", json_read::read_u32));
    {
        std::lock_guard lock(impl.resources_mutex);
        // Erasing an id that is unknown or already closed does nothing, so closing twice also
        // succeeds.
        impl.updates.erase(rid);
    }
    reply_json(reply, nullptr);
    return Unit{};
}

Done exit_process(Shell::Impl& impl, const ShellArgs& args, const std::shared_ptr<IpcReply>& reply) {
    // The code is stored before quitting, and a missing or wrong "code" returns here with the
    // application still running.
    impl.exit_code = LMD_TRY(args.required("code", read_i32));
    // Sent before the quit, because quitting ends the main loop.
    reply_json(reply, nullptr);
    g_application_quit(G_APPLICATION(impl.app));
    return Unit{};
}

}  // namespace

// A null reply is accepted and ignored, so callers need not test for it.
void reply_json(const std::shared_ptr<IpcReply>& reply, const json& value) {
    if (reply) reply->send(IpcReply::Kind::Json, dump(value));
}

void reply_reject(const std::shared_ptr<IpcReply>& reply, const std::string& message) {
    // The message goes out as a JSON string, quoted and escaped, so the receiver can parse
    // rejections and results alike.
    if (reply) reply->send(IpcReply::Kind::Reject, dump(json(message)));
}

// There is no reply to answer here, so a failure goes to the log, with the URL cut to 200 bytes to
// keep the record short. Deciding whether the URL may be opened is up to the caller.
void open_external_url(Shell::Impl& impl, const std::string& url) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        log_warn(kTarget, fmt::format("cannot open {}: {}", url.substr(0, 200), err ? err->message : "no handler"));
        if (err) g_error_free(err);
    }
}

std::string restart_process(Shell::Impl& impl) {
    // Give up the single-instance name first, or the new process would hand itself to us.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl.app))) {
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", impl.cfg.identifier.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::vector<char*> argv;
    for (auto& a : impl.exec_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    security::stop_temp_files();  // the new program knows nothing of the writes still running
    // After an update the executable's path holds the new program; /proc/self/exe the old one.
    std::string exe = own_executable_path();
    if (!exe.empty() && access(exe.c_str(), X_OK) == 0) execv(exe.c_str(), argv.data());
    execv("/proc/self/exe", argv.data());
    const int err = errno;
    security::resume_temp_files();
    return fmt::format("cannot restart: {}", std::strerror(err));
}

namespace {

// Runs one command; answers a refusal of its arguments, or Unit when the command has replied
// or will reply. Nothing when the name is not one of ours.
std::optional<Done> run_shell_command(Shell::Impl& impl, const std::string& command, const ShellArgs& args,
                                      const std::shared_ptr<IpcReply>& reply) {
    // A command whose service is switched off falls through to the end and looks the same as an
    // unknown name.
    const auto& s = *impl.services;
    auto answer = [&](const json& value) -> Done {
        reply_json(reply, value);
        return Unit{};
    };
    if (command == "plugin:dialog|open" && s.dialogs) return file_dialog(impl, args, reply, false);
    if (command == "plugin:dialog|save" && s.dialogs) return file_dialog(impl, args, reply, true);
    if (command == "plugin:dialog|message" && s.dialogs) return message_dialog(impl, args, reply);
    if (command == "plugin:opener|open_url" && s.opener) return open_url(args, reply);
    if (command == "plugin:opener|reveal_item_in_dir" && s.opener) return reveal_item(impl, args, reply);
    if (command == "plugin:updater|check" && s.updater) return updater_check(impl, args, reply);
    if (command == "plugin:updater|download_and_install" && s.updater)
        return updater_download_and_install(impl, args, reply);
    // Tied to no service switch, unlike the updater commands that create the resources.
    if (command == "plugin:resources|close") return close_resource(impl, args, reply);
    if (command == "plugin:process|exit" && s.process) return exit_process(impl, args, reply);
    if (command == "plugin:process|restart" && s.process) {
        // Reached only when the restart failed, so the returned text is always an error.
        reply_reject(reply, restart_process(impl));
        return Unit{};
    }
    if (command == "plugin:app|version") return answer(impl.cfg.version);
    if (command == "plugin:app|name") return answer(impl.cfg.product_name);
    if (command == "plugin:app|identifier") return answer(impl.cfg.identifier);
    if (command == "plugin:window|title") {
        // The window may be null, and GTK may return no title; both give an empty string. The
        // queries below answer false, or a scale of 1, without a window.
        const char* title = impl.window ? gtk_window_get_title(impl.window) : nullptr;
        return answer(title ? title : "");
    }
    if (command == "plugin:window|is_visible")
        return answer(impl.window && gtk_widget_get_visible(GTK_WIDGET(impl.window)));
    if (command == "plugin:window|is_maximized") return answer(impl.window && gtk_window_is_maximized(impl.window));
    if (command == "plugin:window|is_focused") return answer(impl.window && gtk_window_is_active(impl.window));
    if (command == "plugin:window|scale_factor")
        return answer(impl.window ? gtk_widget_get_scale_factor(GTK_WIDGET(impl.window)) : 1);
    if (command == "plugin:window|toggle_maximize") {
        if (impl.window) {
            if (gtk_window_is_maximized(impl.window)) gtk_window_unmaximize(impl.window);
            else gtk_window_maximize(impl.window);
        }
        return answer(nullptr);
    }
    // No reply has been sent at this point, so another handler can still take the command.
    return std::nullopt;
}

}  // namespace

bool handle_shell_command(Shell::Impl& impl, const std::string& command, const json& args,
                          const std::shared_ptr<IpcReply>& reply) {
    // The result has two layers: the outer optional says whether the command is ours, the inner
    // one whether its arguments were accepted.
    auto done = run_shell_command(impl, command, ShellArgs(command, args), reply);
    // On false the reply is untouched and the caller still has to see to it.
    if (!done) return false;
    // The handlers return an error only before they have replied, so this rejection is never a
    // second answer.
    if (!*done) reply_reject(reply, done->error());
    return true;
}

}  // namespace lumadoc::shell
