#include "shell/app.hpp"

#include <clocale>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <glib-unix.h>

#include "security/temp_registry.hpp"
#include "shell/app_impl.hpp"
#include "shell/assets.hpp"
#include "shell/guard.hpp"
#include "shell/log.hpp"
#include "shell/rules.hpp"

extern "C" {
// Each embedded blob lies between a start and an end symbol. Its length is the difference of the
// two addresses, so no terminating null is relied on.
extern const char lumadoc_bridge_js[];
extern const char lumadoc_bridge_js_end[];
extern const char lumadoc_icon_png[];
extern const char lumadoc_icon_png_end[];
}

namespace lumadoc::shell {

namespace {

// A function-local static is constructed on first use, so the order of static initialisation does
// not matter. An empty function means that nobody observes.
ShellObserver& observer_slot() {
    static ShellObserver o;
    return o;
}

constexpr const char* kTarget = "lumadoc_shell";

// Taken and cleared by the first finished load of one of our own pages, so a later reload does not
// run it again.
std::string& test_page_script() {
    static std::string s;
    return s;
}

// substr clamps to the length of s, so a string shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The closing slash matters: without it, a URI whose host merely begins with our host name would
// also pass the prefix test.
std::string own_page_prefix() { return std::string(config::kOrigin) + "/"; }

bool is_own_uri(std::string_view uri) { return starts_with(uri, own_page_prefix()); }

// ---- responses -------------------------------------------------------------------------

void finish_request(WebKitURISchemeRequest* req, int status, const std::string& content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
    // The body moves to the heap because WebKit reads the stream after this function has returned.
    // The GBytes points into the string's buffer without copying it, and its free function deletes
    // the string when the last reference goes.
    auto* heap = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // Any status other than 200, 400 and 403 gets the reason "Not Found", so a new status code
    // needs its own entry here.
    const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : status == 403 ? "Forbidden"
                                                                                           : "Not Found";
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    // Set after the defaults and with replace, so a caller's header of the same name wins over the
    // ones above.
    for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    // Drops just our own references; the request and the response keep what they still need until
    // the body has been read.
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Answers one page call exactly once. It holds its own reference on the request, so a handler may
// keep the object and reply later from another thread. The atomic flag picks the first sender, and
// the WebKit calls are posted to the main thread.
class SchemeReply : public IpcReply {
public:
    SchemeReply(Shell::Impl* impl, WebKitURISchemeRequest* req, std::string command)
        : impl_(impl), req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))), command_(std::move(command)) {}
    ~SchemeReply() override {
        // A request must never hang the page: answer one that nobody answered.
        if (!sent_.exchange(true)) {
            // Copied into locals because the posted task may run when this object is already gone;
            // it must not capture this.
            WebKitURISchemeRequest* req = req_;
            std::string cmd = command_;
            impl_->post([req, cmd] {
                finish_request(req, 400, "application/json",
                               nlohmann::json(fmt::format("Command {} ended without a reply", cmd)).dump(), {});
                g_object_unref(req);
            });
        } else if (req_owned_) {
            WebKitURISchemeRequest* req = req_;
            impl_->post([req] { g_object_unref(req); });
        }
    }
    void send(Kind kind, std::string body) override {
        if (sent_.exchange(true)) return;  // one reply per request
        // The posted task takes over the reference to the request and releases it after the
        // answer, so the destructor must no longer do so.
        req_owned_ = false;
        WebKitURISchemeRequest* req = req_;
        std::string cmd = command_;
        impl_->post([req, kind, cmd, body = std::move(body)]() mutable {
            // The page can tell the three kinds apart by status and type: Json is 200 with JSON,
            // Raw is 200 with an octet stream, and Reject is 400 with JSON.
            int status = kind == Kind::Reject ? 400 : 200;
            std::string type = kind == Kind::Raw ? "application/octet-stream" : "application/json";
            if (observer_slot()) {
                // Test tools see the start of a reply (never a request body).
                std::string head = kind == Kind::Raw ? fmt::format("{} bytes", body.size()) : body.substr(0, 300);
                observe("ipc", fmt::format("{} {} {}", cmd, kind == Kind::Json ? "json" : kind == Kind::Raw ? "raw" : "reject", head));
            }
            // The body is moved here and not earlier, because the observer's excerpt above is cut
            // from it. The no-store header keeps a reply from being cached and returned for a
            // later call.
            finish_request(req, status, type, std::move(body), {{"Cache-Control", "no-store"}});
            g_object_unref(req);
        });
    }

private:
    Shell::Impl* impl_;
    WebKitURISchemeRequest* req_;
    std::string command_;
    std::atomic<bool> sent_{false};
    bool req_owned_ = true;
};

// Reads the whole body synchronously on the calling thread, in pieces of up to 64 KiB. A request
// without a body gives an empty string. End of stream (0) and a read error (-1) both end the loop,
// so the result is whatever had arrived by then.
std::string read_body(WebKitURISchemeRequest* req) {
    std::string out;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (!in) return out;
    char buf[64 * 1024];
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    // WebKit hands over a reference to the body stream, so it is released here.
    g_object_unref(in);
    return out;
}

// A missing header and an empty one both come back as an empty string; callers cannot tell them
// apart.
std::string request_header(WebKitURISchemeRequest* req, const char* name) {
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (!h) return {};
    const char* v = soup_message_headers_get_one(h, name);
    return v ? v : "";
}

void handle_ipc(Shell::Impl* impl, WebKitURISchemeRequest* req, std::string_view path) {
    // The command is the rest of the path after the IPC prefix. The caller must have checked that
    // prefix, since substr throws when the path is shorter than it.
    std::string command = percent_decode(path.substr(config::kIpcPathPrefix.size()));
    // Our own web view, showing our own page, and nothing else may call the back end.
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(req);
    const char* shown = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
    std::string origin = request_header(req, "Origin");
    // The sending view is tested for null first: before the window is created impl->view is null
    // as well, and two null pointers would compare equal.
    bool trusted = ipc_request_trusted(from && from == impl->view, shown ? shown : "", origin);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    if (!trusted || !method || std::strcmp(method, "POST") != 0) {
        observe("ipc-refused", command);
        finish_request(req, 403, "application/json",
                       nlohmann::json("IPC is accepted only from Lumadoc's own page").dump(), {});
        return;
    }
    observe("ipc-request", command);
    IpcRequest r;
    r.command = command;
    r.body = read_body(req);  // never logged: bodies carry passwords
    std::string type = request_header(req, "Content-Type");
    // A prefix match, so that a content type with parameters after it still counts as raw bytes.
    r.raw = starts_with(type, "application/octet-stream");
    // From here on the reply object is responsible for the answer. It is shared, so a handler can
    // store it and return before the result exists.
    r.reply = std::make_shared<SchemeReply>(impl, req, command);
    impl->dispatch(std::move(r));
}

void serve_scheme_request(WebKitURISchemeRequest* req, Shell::Impl* impl) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    // The view points into a string owned by the request, so it must not be used after the request
    // has been released. A null path is treated as an empty one.
    std::string_view path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
    if (!uri || !is_own_uri(uri)) {
        finish_request(req, 404, "text/plain", "not found", {});
        return;
    }
    // Tested before the asset table, so an asset stored under the IPC prefix could not be reached.
    if (starts_with(path, config::kIpcPathPrefix)) {
        handle_ipc(impl, req, path);
        return;
    }
    auto asset = AssetTable::embedded().serve(path);
    if (!asset) {
        observe("asset", fmt::format("{} 404", path));
        finish_request(req, 404, "text/plain", "not found", {});
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // The policy header goes out with HTML documents only, since it is the document that the
    // browser applies it to.
    if (asset->is_html) headers.emplace_back("Content-Security-Policy", impl->cfg.csp);
    observe("asset", fmt::format("{} 200 {}{}", asset->path, asset->mime_type, asset->is_html ? " csp" : ""));
    finish_request(req, 200, asset->mime_type, std::move(asset->bytes), headers);
}

// Every page call and asset request enters here. A call that failed on the way is still
// answered: its reply object answers for it when it goes.
void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
    guarded("a request of the page", [&] { serve_scheme_request(req, static_cast<Shell::Impl*>(data)); });
}

// ---- navigation ------------------------------------------------------------------------

gboolean decide_response(WebKitResponsePolicyDecision* d) {
    // The main frame shows our own pages and nothing else: a document of another origin, or a
    // blob: or data: document made by the page, would leave it without IPC for good.
    if (webkit_response_policy_decision_is_main_frame_main_resource(d)) {
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(d));
        if (!uri || !is_own_uri(uri)) {
            // Cut to 200 characters because a data: URI carries its whole document and would flood
            // the log.
            std::string shown = uri ? std::string(uri).substr(0, 200) : std::string();
            observe("navigation-refused", shown);
            log_warn(kTarget, fmt::format("the main frame may only show our own pages; refused: {}", shown));
            webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(d));
            // TRUE tells WebKit that the decision has been made here; the FALSE at the end leaves
            // it to WebKit's default handling.
            return TRUE;
        }
    }
    // Nothing is downloaded into the web view.
    if (!webkit_response_policy_decision_is_mime_type_supported(d)) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(d));
        return TRUE;
    }
    return FALSE;
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Shell::Impl* impl) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    // After the response case, the remaining types are a navigation and a new window. WebKit
    // passes a navigation decision for both, so the cast holds.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    // The type is part of the test: a request for a new window is never let through, not even for
    // a URI that navigation_allowed accepts.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(uri)) return FALSE;
    // Everything else leaves the view: links of the opener's scope go to the desktop's handler.
    webkit_policy_decision_ignore(decision);
    // Clicking an https link opens it outside the view, while a script that sets the location to
    // the same address without a user gesture is refused and logged. With the opener service off,
    // an eligible link is dropped without a log line.
    if (opener_url_allowed(uri) && (webkit_navigation_action_is_user_gesture(action) ||
                                    type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
        if (impl->services->opener) open_external_url(*impl, uri);
    } else {
        log_warn(kTarget, fmt::format("navigation away from the application refused: {}", uri.substr(0, 200)));
    }
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Kept outside the lambda so that the decision survives the guard, which itself reports only
    // whether the call went through.
    gboolean handled = FALSE;
    if (!guarded("a navigation decision",
                 [&] { handled = decide_policy(decision, type, static_cast<Shell::Impl*>(data)); })) {
        webkit_policy_decision_ignore(decision);  // a failure refuses the navigation
        return TRUE;
    }
    return handled;
}

// Returning null creates no second view, so a window.open call by the page yields no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void handle_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
        observe("load-started", uri ? uri : "");
        // From the start of a load the old document is on its way out and the new one has no
        // bridge yet, so emit_now has to hold events until the commit.
        impl->page_committed = false;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        observe("load-committed", uri ? uri : "");
        // Set before the replay below; otherwise emit_now would put each held event straight back
        // into the list.
        impl->page_committed = uri && is_own_uri(uri);
        if (impl->page_committed) {
            // The list is moved into a local first, because emit_now can append to held_events and
            // that would invalidate a loop running over it. Events go out in the order in which
            // they were emitted.
            auto held = std::move(impl->held_events);
            impl->held_events.clear();
            for (auto& [e, p] : held) impl->emit_now(e, p);
        }
    } else if (event == WEBKIT_LOAD_FINISHED) {
        observe("load-finished", uri ? uri : "");
        if (!test_page_script().empty() && uri && is_own_uri(uri)) {
            // Taken out before the call starts, as the call is asynchronous and another load could
            // finish before its callback runs.
            std::string body = std::move(test_page_script());
            test_page_script().clear();
            webkit_web_view_call_async_javascript_function(
                view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* src, GAsyncResult* res, gpointer) {
                    GError* err = nullptr;
                    // A null value means that the script failed, with the reason in err when it is
                    // set. A value that is returned belongs to us and is released below.
                    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
                    if (!v) {
                        observe("page-script", std::string("error ") + (err ? err->message : ""));
                        if (err) g_error_free(err);
                        return;
                    }
                    char* json = jsc_value_to_json(v, 0);
                    // jsc_value_to_json gives null for a value with no JSON form, such as
                    // undefined.
                    observe("page-script", json ? json : "undefined");
                    g_free(json);
                    g_object_unref(v);
                },
                nullptr);
        }
    }
}

// The reload passes through load-changed again: page_committed drops when it starts and is set at
// the commit, after which the events held in between are replayed.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log_error(kTarget, fmt::format("the web content process ended ({}); reloading the page", static_cast<int>(reason)));
    webkit_web_view_reload(view);
    return TRUE;
}

// ---- native file drags -----------------------------------------------------------------

bool is_external_file_drag(GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx)) return false;  // started inside our own window
    // Looks only at the list of offered formats. The file names themselves are not available yet
    // and have to be requested.
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
        bool uri_list = name && std::strcmp(name, "text/uri-list") == 0;
        g_free(name);
        if (uri_list) return true;
    }
    return false;
}

std::string drag_payload(const char* type, const Shell::Impl& impl) {
    nlohmann::json j = {{"type", type},
                        {"paths", impl.drag_paths},
                        {"position", {{"x", impl.drag_x}, {"y", impl.drag_y}}}};
    // File names on Linux are arbitrary bytes. In its default mode dump throws on invalid UTF-8;
    // the replace handler puts a replacement character there so that the event can still be sent.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Forgets the current drag but leaves the position, because handle_drag_motion stores the new
// position before it calls this.
void reset_drag(Shell::Impl* impl) {
    impl->drag_ctx = nullptr;
    impl->drag_paths.clear();
    impl->drag_entered = false;
    impl->drop_pending = false;
}

void finish_drop(Shell::Impl* impl, GdkDragContext* ctx, guint time) {
    // The payload has to be built before reset_drag, which empties the path list. In
    // gtk_drag_finish, TRUE reports success and FALSE tells the source not to delete its files.
    impl->emit_now("lumadoc://drag-drop", drag_payload("drop", *impl));
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    reset_drag(impl);
}

// Tracks one file drag from outside. The first motion of a new drag context asks for the file
// list, which arrives later in handle_drag_data_received; that is where "enter" is sent. Until
// then motions update the position and report nothing to the page.
gboolean handle_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (!is_external_file_drag(ctx)) return FALSE;  // the page's own drags stay the web view's
    impl->drag_x = x;
    impl->drag_y = y;
    if (impl->drag_ctx != ctx) {
        reset_drag(impl);
        impl->drag_ctx = ctx;
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    } else if (impl->drag_entered) {
        gint64 now = g_get_monotonic_time();
        // Times are in microseconds, so "over" goes out at most about ten times a second. After
        // one at 5,000,000, a motion at 5,080,000 is skipped and one at 5,120,000 is sent.
        if (now - impl->last_over_us > 100000) {
            impl->last_over_us = now;
            impl->emit_now("lumadoc://drag-drop", drag_payload("over", *impl));
        }
    }
    // GTK expects a status for each motion that is handled here; without it the source would not
    // see that a drop is accepted.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void handle_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint,
                               guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    // Data for any other drag belongs to the web view, so the signal is left to run on to its own
    // handler.
    if (ctx != impl->drag_ctx) return;
    // Keeps the web view's built-in handler from receiving the same files and acting on them
    // itself.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    impl->drag_paths.clear();
    if (gchar** uris = gtk_selection_data_get_uris(sel)) {
        for (gchar** u = uris; *u; ++u) {
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                impl->drag_paths.push_back(file);
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    // The data can arrive before or after the drop. If the drop is already waiting, this completes
    // it, and the page may then get "drop" without an "enter" before it. Otherwise the first
    // arrival announces the drag, and drag_entered prevents a second "enter".
    if (impl->drop_pending) {
        finish_drop(impl, ctx, time);
    } else if (!impl->drag_entered) {
        impl->drag_entered = true;
        impl->emit_now("lumadoc://drag-drop", drag_payload("enter", *impl));
    }
}

gboolean handle_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (ctx != impl->drag_ctx) return FALSE;
    impl->drag_x = x;
    impl->drag_y = y;
    // Set before anything else happens, because the idle task queued by handle_drag_leave reads it
    // to tell a drop from a drag that really left.
    impl->drop_pending = true;
    // With "enter" sent, the paths are known and the drop can finish at once. If not, the data is
    // requested and handle_drag_data_received finishes the drop.
    if (impl->drag_entered) {
        finish_drop(impl, ctx, time);
    } else {
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    }
    return TRUE;
}

void handle_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (ctx != impl->drag_ctx) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave right before a drop: decide once the drop had its chance.
    g_idle_add(
        [](gpointer d) -> gboolean {
            auto* impl = static_cast<Shell::Impl*>(d);
            // A completed drop has already cleared drag_ctx through reset_drag, and one still
            // waiting for its data has drop_pending set. In both cases no "leave" is sent.
            if (impl->drag_ctx && !impl->drop_pending) {
                guarded("a file drag", [&] {
                    impl->emit_now("lumadoc://drag-drop",
                                   nlohmann::json({{"type", "leave"}, {"paths", nlohmann::json::array()}}).dump());
                });
                // Placed outside the guard, so the drag state is cleared even when sending the
                // event fails.
                reset_drag(impl);
            }
            return G_SOURCE_REMOVE;
        },
        impl);
}

// The toolkit's signals, each guarded.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // These wrappers are what GTK calls directly. A C++ exception must not unwind through the
    // toolkit's C frames, so the real handlers run inside a guard.
    guarded("a page load", [&] { handle_load_changed(view, event, data); });
}
gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    // Stays FALSE if the handler fails, so GTK treats the motion as not handled.
    gboolean r = FALSE;
    guarded("a file drag", [&] { r = handle_drag_motion(w, ctx, x, y, time, data); });
    return r;
}
void on_drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint info,
                           guint time, gpointer data) {
    guarded("a file drag", [&] { handle_drag_data_received(w, ctx, x, y, sel, info, time, data); });
}
gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    gboolean r = FALSE;
    guarded("a file drop", [&] { r = handle_drag_drop(w, ctx, x, y, time, data); });
    return r;
}
void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint time, gpointer data) {
    guarded("a file drag", [&] { handle_drag_leave(w, ctx, time, data); });
}

// ---- the window ------------------------------------------------------------------------

void create_main_window(Shell::Impl* impl) {
    const auto& w = impl->cfg.window;
    WebKitWebContext* ctx = webkit_web_context_get_default();
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    // Marking the scheme as secure lets the page count as a secure context, and marking it as
    // CORS-enabled permits cross-origin requests to it under the CORS rules. Both, and the handler
    // below, have to be in place before the first load.
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(config::kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(config::kScheme).c_str());
    webkit_web_context_register_uri_scheme(ctx, std::string(config::kScheme).c_str(), on_scheme_request, impl, nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The embedded script is a plain range of bytes, while webkit_user_script_new wants a
    // null-terminated string; the copy supplies the terminator.
    std::string bridge(lumadoc_bridge_js, static_cast<size_t>(lumadoc_bridge_js_end - lumadoc_bridge_js));
    // The bridge is injected into the top frame of our own pages only, and at document start, so
    // it exists before the page's own scripts run.
    const char* allow[] = {"lumadoc://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    // Built with g_object_new because the web context and the default policy can be set only at
    // construction. The policy given here applies to the view as a whole, in addition to the
    // header sent with HTML assets.
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                              "default-content-security-policy", impl->cfg.csp.c_str(), nullptr));
    g_object_unref(ucm);
    WebKitSettings* s = webkit_web_view_get_settings(impl->view);
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    // GdkRGBA takes fractions from 0 to 1, so a channel of 51 becomes 0.2. Dividing by 255.0
    // avoids integer division.
    GdkRGBA bg{w.background.r / 255.0, w.background.g / 255.0, w.background.b / 255.0, w.background.a / 255.0};
    webkit_web_view_set_background_color(impl->view, &bg);

    g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
    g_signal_connect(impl->view, "create", G_CALLBACK(on_create), impl);
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl);
    g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl);
    // When this is off, none of the drag handlers are connected and the web view keeps its
    // built-in behaviour.
    if (w.drag_drop) {
        g_signal_connect(impl->view, "drag-motion", G_CALLBACK(on_drag_motion), impl);
        g_signal_connect(impl->view, "drag-data-received", G_CALLBACK(on_drag_data_received), impl);
        g_signal_connect(impl->view, "drag-drop", G_CALLBACK(on_drag_drop), impl);
        g_signal_connect(impl->view, "drag-leave", G_CALLBACK(on_drag_leave), impl);
    }

    GtkWidget* win = gtk_application_window_new(impl->app);
    impl->window = GTK_WINDOW(win);
    gtk_window_set_title(impl->window, w.title.c_str());
    gtk_window_set_default_size(impl->window, w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    // Only the flag for the minimum size is passed, so GTK ignores the other fields of the hints.
    gtk_window_set_geometry_hints(impl->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(impl->window, w.resizable);
    gtk_window_set_decorated(impl->window, w.decorations);
    if (w.center) gtk_window_set_position(impl->window, GTK_WIN_POS_CENTER);
    gtk_widget_set_name(win, "lumadoc-main");
    {
        GtkCssProvider* css = gtk_css_provider_new();
        // The doubled braces are fmt's escape for single ones in the CSS. The id in the rule must
        // match the widget name set above, or the background colour does not apply.
        std::string rule = fmt::format("#lumadoc-main {{ background-color: rgb({},{},{}); }}", w.background.r,
                                       w.background.g, w.background.b);
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    {
        // The stream reads the embedded bytes in place, and no free function is given because they
        // live as long as the program.
        GInputStream* in = g_memory_input_stream_new_from_data(
            lumadoc_icon_png, lumadoc_icon_png_end - lumadoc_icon_png, nullptr);
        // Scales to fit 32 by 32 pixels and keeps the aspect ratio. If the image cannot be
        // decoded, the window simply gets no icon.
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream_at_scale(in, 32, 32, TRUE, nullptr, nullptr)) {
            gtk_window_set_default_icon(icon);
            gtk_window_set_icon(impl->window, icon);
            g_object_unref(icon);
        }
        g_object_unref(in);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(impl->view));
    gtk_widget_show(GTK_WIDGET(impl->view));  // the window itself stays hidden until the set-up step
    std::string start = own_page_prefix() + w.url;
    // Loading comes last, so that the scheme, the bridge script and the signal handlers are ready
    // for the first navigation.
    webkit_web_view_load_uri(impl->view, start.c_str());
}

// ---- GLib messages into our log ----------------------------------------------------------

GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    // The views point into GLib's fields, which are valid only during this call. A negative field
    // length means that the text is null-terminated; otherwise the length counts and there may be
    // no terminator.
    std::string_view domain = "glib", message;
    for (gsize i = 0; i < n; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value)
            domain = static_cast<const char*>(fields[i].value);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value)
            message = fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                           : std::string_view(static_cast<const char*>(fields[i].value),
                                                              static_cast<size_t>(fields[i].length));
    }
    LogLevel l = LogLevel::Info;
    // The level is a set of bits, so it is tested from the most severe down and the first match
    // decides. What remains counts as Debug.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) l = LogLevel::Error;
    else if (level & G_LOG_LEVEL_WARNING) l = LogLevel::Warn;
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) l = LogLevel::Info;
    else l = LogLevel::Debug;
    Logger::global().write(domain, l, message);
    // Reports the message as dealt with, so GLib does not also print it.
    return G_LOG_WRITER_HANDLED;
}

std::string user_dir(const gchar* base) {
    return std::string(base) + "/" + std::string(config::kAppId);
}

}  // namespace

void observe(std::string_view what, std::string_view detail) {
    // Does nothing without an observer, but callers have built the detail text by then; that is
    // why SchemeReply tests the slot itself before formatting a reply.
    if (observer_slot()) observer_slot()(what, detail);
}

void set_shell_observer(ShellObserver observer) { observer_slot() = std::move(observer); }

void set_test_page_script(std::string body) { test_page_script() = std::move(body); }

void keep_numeric_locale_c() {
    // GTK sets the user's locale; decimal commas must never reach a PDF, JSON or log file.
    std::setlocale(LC_NUMERIC, "C");
}

// ---- Impl ------------------------------------------------------------------------------

void Shell::Impl::post(std::function<void()> fn) {
    // On the main thread the task runs at once, so its effect is visible when post returns, and an
    // exception reaches the caller. From another thread post returns without waiting for the task.
    if (on_main_thread()) {
        fn();
        return;
    }
    auto* heap = new std::function<void()>(std::move(fn));
    // The task lives on the heap until the destroy callback deletes it. That callback also runs if
    // the source is dropped before the task had its turn, so nothing leaks.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            guarded("a task on the main loop", *static_cast<std::function<void()>*>(d));
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

void Shell::Impl::emit_now(const std::string& event, const std::string& payload) {
    // Holds the event until a page of ours has committed; handle_load_changed then sends it.
    if (!view || !page_committed) {
        held_events.emplace_back(event, payload);
        return;
    }
    // The payload goes into the script as it is, so it must already be valid JSON, whereas the
    // event name is quoted here. Event "a" with payload {"x":1} becomes __emit("a", {"x":1}). The
    // script yields -2 when the page has no bridge.
    std::string script = "window.__LUMADOC_BRIDGE__ ? window.__LUMADOC_BRIDGE__.__emit(" + nlohmann::json(event).dump() +
                         ", " + payload + ") : -2";
    // The script finishes after this function has returned, so the name travels on the heap. The
    // unique_ptr in the callback frees it on each way out.
    auto* name = new std::string(event);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
            std::unique_ptr<std::string> name(static_cast<std::string*>(d));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (!v) {
                observe("emit", *name + " failed");
                if (err) g_error_free(err);
                return;
            }
            // Reports the number returned by the bridge, or -3 when the result is not a number.
            observe("emit", fmt::format("{} {}", *name, jsc_value_is_number(v) ? jsc_value_to_int32(v) : -3));
            g_object_unref(v);
        },
        name);
}

// Shell commands, with the "plugin:" prefix, are checked against the permissions and parsed here.
// Any other command goes unparsed to the program's handler, which gets the body as it came.
void Shell::Impl::dispatch(IpcRequest req) {
    const std::string& cmd = req.command;
    if (starts_with(cmd, "plugin:")) {
        // Checked before the body is looked at, so a refused command never has its arguments
        // parsed. The local grants apply, through the default argument.
        if (!acl->allowed(cfg.window.label, cmd)) {
            reply_reject(req.reply, not_allowed_message(cmd));
            return;
        }
        nlohmann::json args = nlohmann::json::object();
        if (req.raw) {
            reply_reject(req.reply, fmt::format("invalid args for command {}: a bytes payload is not accepted", cmd));
            return;
        }
        if (!req.body.empty()) {
            // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
            // A valid body such as [1] is rejected too, because commands read their arguments by
            // name; an empty body stands for an empty object.
            args = nlohmann::json::parse(req.body, nullptr, false);
            if (args.is_discarded() || !args.is_object()) {
                reply_reject(req.reply, fmt::format("invalid args for command {}: the body is not a JSON object", cmd));
                return;
            }
        }
        if (!handle_shell_command(*this, cmd, args, req.reply)) reply_reject(req.reply, not_found_message(cmd));
        return;
    }
    // Evaluation stops at a missing handler, so the request is moved only when there is one to
    // take it. In the branch below, cmd, which refers into req, and req.reply are therefore still
    // intact when they are used.
    if (!services->invoke || !services->invoke(*self, std::move(req))) {
        // The handler has answered an unknown name itself; without one, answer here.
        if (!services->invoke && req.reply) reply_reject(req.reply, not_found_message(cmd));
    }
}

// ---- Builder ---------------------------------------------------------------------------

namespace {
// Declared ahead because build connects it before its definition further down.
void on_app_startup(GApplication*, gpointer);
}

// build passes this same Services object to the Shell, not a copy, so a Builder call made after
// build still changes what the Shell uses.
Builder::Builder() : s_(std::make_shared<Services>()) {}
Builder& Builder::updater() { s_->updater = true; return *this; }
Builder& Builder::process() { s_->process = true; return *this; }
Builder& Builder::single_instance(SecondInstanceFn fn) {
    s_->single_instance = true;
    s_->on_second_instance = std::move(fn);
    return *this;
}
Builder& Builder::logging(LogSettings settings) {
    s_->logging = true;
    s_->log = std::move(settings);
    return *this;
}
Builder& Builder::dialogs() { s_->dialogs = true; return *this; }
Builder& Builder::opener(bool open_links_on_click) {
    s_->opener = true;
    s_->open_links_on_click = open_links_on_click;
    return *this;
}
Builder& Builder::setup(SetupFn fn) { s_->setup = std::move(fn); return *this; }
Builder& Builder::invoke_handler(InvokeHandlerFn fn) { s_->invoke = std::move(fn); return *this; }

std::unique_ptr<Shell> Builder::build(config::AppConfig cfg, int argc, char** argv, std::string* error) {
    auto impl = std::make_unique<Shell::Impl>();
    impl->cfg = std::move(cfg);
    impl->services = s_;
    impl->main_thread = std::this_thread::get_id();
    for (int i = 0; i < argc; ++i) {
        impl->exec_args.emplace_back(argv[i]);
        impl->args.emplace_back(argv[i]);
    }
    impl->acl = std::make_unique<Acl>(impl->cfg.capabilities);
    if (!g_application_id_is_valid(impl->cfg.identifier.c_str())) {
        if (error) *error = fmt::format("invalid application identifier {}", impl->cfg.identifier);
        return nullptr;
    }
    impl->app = gtk_application_new(impl->cfg.identifier.c_str(), static_cast<GApplicationFlags>(
                                                                      G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                      G_APPLICATION_HANDLES_OPEN));
    g_set_application_name(impl->cfg.product_name.c_str());
    g_signal_connect(impl->app, "startup", G_CALLBACK(on_app_startup), nullptr);

    // Single instance: a running instance takes our arguments and we are done.
    if (s_->single_instance) {
        GError* err = nullptr;
        if (!g_application_register(G_APPLICATION(impl->app), nullptr, &err)) {
            if (error) *error = err ? err->message : "cannot register the application";
            if (err) g_error_free(err);
            return nullptr;
        }
        if (g_application_get_is_remote(G_APPLICATION(impl->app))) {
            int status = g_application_run(G_APPLICATION(impl->app), argc, argv);
            std::fflush(stdout);
            std::_Exit(status);
        }
    }
    if (s_->logging) {
        Logger& log = Logger::global();
        log.set_min_level(LogLevel::Info);
        std::string name = fmt::format(fmt::runtime(s_->log.file_name_template), impl->cfg.product_name);
        std::string dir = user_dir(g_get_user_state_dir());
        if (!log.open_file(dir + "/" + name, s_->log.max_file_size))
            std::fprintf(stderr, "cannot open the log file in %s: logging to standard error\n", dir.c_str());
        log.set_stdout(s_->log.to_stdout);
        g_log_set_writer_func(log_writer, nullptr, nullptr);
    }
    return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

// ---- Shell -----------------------------------------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }
Shell::~Shell() {
    if (impl_->app) g_object_unref(impl_->app);
}

const config::AppConfig& Shell::config() const { return impl_->cfg; }
const std::vector<std::string>& Shell::process_args() const { return impl_->args; }

namespace {

void on_app_startup(GApplication*, gpointer) {
    // The toolkit's own start-up (run first) has set the user's locale.
    keep_numeric_locale_c();
}

// The guard keeps a failing event handler from stopping the signal handler or start-up step that
// called it.
void send_run_event(Shell::Impl* impl, const RunEvent& e) {
    if (impl->run_event) guarded("a run event", [&] { impl->run_event(*impl->self, e); });
}

// The loop is running: create the window, hidden, then run the set-up step.
gboolean on_loop_ready(gpointer d) {
    auto* impl = static_cast<Shell::Impl*>(d);
    observe("loop-ready", "");
    // Sent before the window is created, so has_window is still false for a handler that runs
    // here.
    send_run_event(impl, RunEvent{RunEvent::Kind::Ready, {}});
    // One guard covers both steps: if the window cannot be created, the set-up step is skipped.
    guarded("the start-up", [&] {
        create_main_window(impl);
        observe("window-created", "");
        if (impl->services->setup) impl->services->setup(*impl->self);
    });
    // Outside the guard, so the hold taken in run is released even after a failed start-up. With
    // no window to keep the application alive, the loop can then end instead of running on unseen.
    g_application_release(G_APPLICATION(impl->app));  // the window holds the application now
    return G_SOURCE_REMOVE;
}

void take_second_launch(Shell::Impl* impl, GApplicationCommandLine* cl) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    // Copied into strings because the array is ours to free and the callback takes ownership of
    // its arguments.
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cl);
    if (impl->services->on_second_instance)
        impl->services->on_second_instance(*impl->self, std::move(args), cwd ? cwd : "");
}

int on_app_command_line(GApplication*, GApplicationCommandLine* cl, gpointer d) {
    if (!g_application_command_line_get_is_remote(cl)) return 0;  // our own launch: the set-up step has it
    guarded("a second launch", [&] { take_second_launch(static_cast<Shell::Impl*>(d), cl); });
    // This becomes the exit status of the second launch, which ends with 0 even when the callback
    // has failed.
    return 0;
}

void on_app_open(GApplication*, GFile** files, gint n, gchar*, gpointer d) {
    RunEvent e{RunEvent::Kind::OpenUrls, {}};
    // If collecting the URIs fails, no event is sent, so the program never sees a partial list.
    if (!guarded("an open request", [&] {
            for (gint i = 0; i < n; ++i) {
                gchar* uri = g_file_get_uri(files[i]);
                e.urls.emplace_back(uri);
                g_free(uri);
            }
        }))
        return;
    send_run_event(static_cast<Shell::Impl*>(d), e);
}

// Our own launch arrives as "command-line" and not here, so an ordinary first start sends no
// Reopen event.
void on_app_activate(GApplication*, gpointer d) {
    send_run_event(static_cast<Shell::Impl*>(d), RunEvent{RunEvent::Kind::Reopen, {}});
}

// GApplication emits "shutdown" after the main loop has ended, so a handler must not count on
// further loop iterations.
void on_app_shutdown(GApplication*, gpointer d) {
    send_run_event(static_cast<Shell::Impl*>(d), RunEvent{RunEvent::Kind::Exit, {}});
}

// A logout, a shutdown or a kill ends the window as closing it does: the loop ends and the writes
// in flight lose their temporary files. Those go at once, so that a nested loop (a modal dialog)
// that holds the quit up cannot leave them behind; nothing half-done is renamed into place after.
gboolean on_quit_signal(gpointer d) {
    security::stop_temp_files();
    g_application_quit(G_APPLICATION(static_cast<Shell::Impl*>(d)->app));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int Shell::run(RunEventFn on_run_event) {
    impl_->run_event = std::move(on_run_event);
    Impl* impl = impl_.get();
    g_signal_connect(impl->app, "command-line", G_CALLBACK(on_app_command_line), impl);
    g_signal_connect(impl->app, "open", G_CALLBACK(on_app_open), impl);
    g_signal_connect(impl->app, "activate", G_CALLBACK(on_app_activate), impl);
    g_signal_connect(impl->app, "shutdown", G_CALLBACK(on_app_shutdown), impl);
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signum, on_quit_signal, impl);
    // Held until the window exists, so that the loop does not end before it starts.
    g_application_hold(G_APPLICATION(impl->app));
    g_idle_add(on_loop_ready, impl);
    std::vector<char*> argv;
    for (auto& a : impl->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(impl->app), static_cast<int>(argv.size() - 1), argv.data());
    return status != 0 ? status : impl->exit_code;
}

bool Shell::has_window(std::string_view label) const {
    // False until create_main_window has run, even for the configured label.
    return label == impl_->cfg.window.label && impl_->window != nullptr;
}

void Shell::unminimize(std::string_view label) {
    if (label != impl_->cfg.window.label) return;
    // The task captures the raw Impl pointer, so the Shell has to outlive the tasks posted to it.
    // The same holds for the methods below.
    post_to_main([impl = impl_.get()] {
        if (impl->window) gtk_window_deiconify(impl->window);
    });
}

void Shell::show(std::string_view label) {
    if (label != impl_->cfg.window.label) return;
    post_to_main([impl = impl_.get()] {
        // Tested inside the task, on the thread that creates the window. A request made before the
        // window exists is dropped and not remembered.
        if (!impl->window) return;
        gtk_widget_show(GTK_WIDGET(impl->window));
        observe("shown", impl->cfg.window.label);
    });
}

void Shell::set_focus(std::string_view label) {
    if (label != impl_->cfg.window.label) return;
    post_to_main([impl = impl_.get()] {
        if (impl->window) gtk_window_present_with_time(impl->window, GDK_CURRENT_TIME);
    });
}

void Shell::emit(std::string_view event, std::string payload_json) {
    // The event name is copied because its string_view may no longer be valid when the task runs
    // on the main thread. The payload must be valid JSON, as emit_now inserts it unquoted.
    post_to_main([impl = impl_.get(), e = std::string(event), p = std::move(payload_json)] { impl->emit_now(e, p); });
}

bool Shell::add_capability(const config::Capability& capability) { return impl_->acl->add_capability(capability); }

// Stored without a lock, so the state should be in place before other threads start to read it
// through managed.
void Shell::manage(std::any state) { impl_->managed = std::move(state); }
const std::any& Shell::managed() const { return impl_->managed; }

void Shell::post_to_main(std::function<void()> fn) { impl_->post(std::move(fn)); }

std::optional<std::string> Shell::app_data_dir() const {
    const gchar* base = g_get_user_config_dir();
    // With no base directory the result is empty, rather than a path that starts at the root. The
    // path is only composed here; the directory is not created.
    if (!base || !*base) return std::nullopt;
    return user_dir(base);
}

std::string Shell::app_log_dir() const { return user_dir(g_get_user_state_dir()); }

}  // namespace lumadoc::shell
