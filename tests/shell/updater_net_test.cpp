// The updater against a local HTTPS server with a certificate made for the test: the check,
// the download with its progress events, the timeout, redirects, and refusal of an untrusted
// server. The same server also answers plain HTTP, as a redirect's target.
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "shell/updater.hpp"
#include "testkit.hpp"

using namespace lumadoc::shell;
using lumadoc::testkit::run_command;
using lumadoc::testkit::shell_quote;
using lumadoc::testkit::TempDir;

namespace {

// The tests fill this by position, as in {302, "", false, target}, so changing the order of the
// fields would change what those lists mean.
struct Route {
    guint status = 200;
    std::string body;
    bool stall = false;     // never answers
    std::string location;  // a redirect's target
};

// Serves canned answers from its own thread, so that the updater's blocking calls on the test
// thread can be answered. The mutex guards routes_ and ready_. The ports and error_ are written
// before ready_ is set and only read after the constructor has waited for it, so they need no lock
// later.
class HttpsServer {
public:
    // The thread starts in the body, not in the initialiser list, because run() uses members
    // declared after thread_. A failed start does not throw: it leaves port() at 0 and the reason
    // in error().
    HttpsServer(std::string cert, std::string key) : cert_(std::move(cert)), key_(std::move(key)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(m_);
        // The predicate covers both a spurious wake-up and a server that was ready before the wait
        // began.
        cv_.wait(lock, [this] { return ready_; });
    }
    ~HttpsServer() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    // Replaces an earlier answer for the same path. The lock lets a test do this while the server
    // thread is looking routes up.
    void route(const std::string& path, Route r) {
        std::lock_guard lock(m_);
        routes_[path] = std::move(r);
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::string http_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_port_) + path;
    }
    int port() const { return port_; }
    std::string error() const { return error_; }

private:
    void run() {
        GMainContext* ctx = g_main_context_new();
        // libsoup attaches its listeners to the thread's default context. It must therefore be
        // pushed before listening, and the loop below must run the same one.
        g_main_context_push_thread_default(ctx);
        GError* err = nullptr;
        GTlsCertificate* cert = g_tls_certificate_new_from_files(cert_.c_str(), key_.c_str(), &err);
        SoupServer* server = nullptr;
        if (cert) {
            server = soup_server_new("tls-certificate", cert, nullptr);
            // A null path makes this the handler for all paths, so the route table alone decides
            // the answers.
            soup_server_add_handler(server, nullptr, handle, this, nullptr);
            // Port 0 lets the system pick a free port for each listener. The second call lacks the
            // HTTPS flag and so speaks plain HTTP. It runs only if the first succeeded, so err is
            // never set twice.
            if (soup_server_listen_local(server, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                                         SOUP_SERVER_LISTEN_IPV4_ONLY),
                                         &err) &&
                soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
                // The chosen ports are known only now. The scheme tells which listener a URI
                // belongs to, so their order does not matter. The list and its URIs belong to the
                // caller and are freed together.
                GSList* uris = soup_server_get_uris(server);
                for (GSList* u = uris; u; u = u->next) {
                    auto* uri = static_cast<GUri*>(u->data);
                    (std::string(g_uri_get_scheme(uri)) == "https" ? port_ : http_port_) = g_uri_get_port(uri);
                }
                g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            }
        }
        if (err) {
            error_ = err->message;
            g_error_free(err);
        }
        loop_ = g_main_loop_new(ctx, FALSE);
        {
            // Everything the constructor's caller may read is set by now, and the lock makes those
            // writes visible to the waiting thread.
            std::lock_guard lock(m_);
            ready_ = true;
        }
        cv_.notify_all();
        // If either listener failed, both ports are still 0; the loop is then skipped and the
        // thread goes straight to releasing what it made.
        if (port_ > 0) g_main_loop_run(loop_);
        if (server) g_object_unref(server);
        if (cert) g_object_unref(cert);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self_ptr) {
        auto* self = static_cast<HttpsServer*>(self_ptr);
        // The answer for a path without a route, which is how the tests get a 404.
        Route r{404, "missing", false};
        {
            // The route is copied under the lock, so the reply is built without holding it and a
            // later route() cannot change it midway.
            std::lock_guard lock(self->m_);
            if (auto it = self->routes_.find(path); it != self->routes_.end()) r = it->second;
        }
        if (r.stall) {
            // Pausing keeps the connection open with no reply. Returning without it would let
            // libsoup finish the response.
            soup_server_message_pause(msg);
            return;
        }
        soup_server_message_set_status(msg, r.status, nullptr);
        if (!r.location.empty())
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location", r.location.c_str());
        // The body is copied because r ends with this function. Passing the size keeps NUL bytes
        // inside a package.
        soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, r.body.data(), r.body.size());
    }

    std::string cert_, key_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false;
    GMainLoop* loop_ = nullptr;
    int port_ = 0;
    int http_port_ = 0;
    std::string error_;
    std::map<std::string, Route> routes_;
};

class UpdaterNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate is self-signed, so it can serve as its own trust anchor. The key is left
        // unencrypted so that it loads without a passphrase.
        auto r = run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                             "/CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                             shell_quote(dir.file("key.pem")) + " -out " + shell_quote(dir.file("cert.pem")) + " 2>&1");
        // Skipping in SetUp also skips the test body, so a machine where openssl cannot do this
        // reports a skip, not a failure.
        if (r.status != 0) GTEST_SKIP() << "openssl cannot make a test certificate: " << r.output;
        server = std::make_unique<HttpsServer>(dir.file("cert.pem"), dir.file("key.pem"));
        ASSERT_GT(server->port(), 0) << server->error();
        ASSERT_NE(server->http_url("/"), "http://127.0.0.1:0/") << server->error();
        cfg.pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6";  // the check needs a key to be configured at all
    }
    // Passed to the updater as extra trust. Without it the self-signed server is refused.
    std::string trust() const { return dir.file("cert.pem"); }

    TempDir dir;
    // Created in SetUp, once the certificate exists. Being declared after dir, it is destroyed
    // first, so the server stops before its folder object goes.
    std::unique_ptr<HttpsServer> server;
    lumadoc::config::UpdaterConfig cfg;
};

TEST_F(UpdaterNetwork, CheckFindsANewerSignedPackageAndNothingWhenUpToDate) {
    std::string pkg_url = server->url("/lumadoc-0.2.2");
    // The platform entry is keyed by platform_key(), so it matches whatever machine runs the test.
    nlohmann::json manifest = {{"version", "0.2.2"},
                               {"notes", "Faster merge"},
                               {"pub_date", "2026-12-01T00:00:00Z"},
                               {"platforms", {{platform_key(), {{"url", pkg_url}, {"signature", "c2ln"}}}}}};
    server->route("/downloads/lumadoc/latest.json", {200, manifest.dump()});
    cfg.endpoints = {server->url("/downloads/lumadoc/latest.json")};

    auto found = check_for_update(cfg, "0.2.1", 5000, trust());
    ASSERT_EQ(found.error, "");
    ASSERT_TRUE(found.update);
    EXPECT_EQ(found.update->version, "0.2.2");
    EXPECT_EQ(found.update->url, pkg_url);
    EXPECT_EQ(found.update->notes, "Faster merge");

    auto same = check_for_update(cfg, "0.2.2", 5000, trust());
    EXPECT_EQ(same.error, "");
    EXPECT_FALSE(same.update);

    // Status 204 means no update: like an equal version, it gives neither an error nor an update.
    server->route("/none.json", {204, ""});
    cfg.endpoints = {server->url("/none.json")};
    auto none = check_for_update(cfg, "0.2.1", 5000, trust());
    EXPECT_EQ(none.error, "");
    EXPECT_FALSE(none.update);

    cfg.endpoints = {server->url("/gone.json")};
    EXPECT_NE(check_for_update(cfg, "0.2.1", 5000, trust()).error.find("404"), std::string::npos);

    // A manifest padded past any real one is refused, not read on into memory.
    server->route("/huge.json", {200, std::string(2 << 20, ' ') + "{}"});
    // The body is 2097152 spaces and "{}", 2097154 bytes. Leading spaces are valid JSON, so only
    // the size can be the reason for refusal.
    cfg.endpoints = {server->url("/huge.json")};
    auto huge = check_for_update(cfg, "0.2.1", 5000, trust());
    EXPECT_FALSE(huge.update);
    EXPECT_EQ(huge.error, "the update manifest is larger than 1048576 bytes");
}

TEST_F(UpdaterNetwork, AnUntrustedServerIsRefused) {
    // The version is far newer than the running one, so a check that accepted the connection would
    // have an update to consider.
    server->route("/latest.json", {200, R"({"version":"9.9.9","url":"https://x/p","signature":"s"})"});
    cfg.endpoints = {server->url("/latest.json")};
    auto r = check_for_update(cfg, "0.2.1", 5000);  // the system's trust only
    EXPECT_FALSE(r.update);
    EXPECT_NE(r.error, "");
    DownloadEvents none;
    EXPECT_NE(download_package(server->url("/latest.json"), none).error, "");
}

TEST_F(UpdaterNetwork, TheCheckGivesUpAtItsTimeout) {
    server->route("/slow.json", {200, "", true});
    cfg.endpoints = {server->url("/slow.json")};
    auto start = std::chrono::steady_clock::now();
    auto r = check_for_update(cfg, "0.2.1", 1200, trust());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.update);
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
    // The bound is well above the 1.2 second timeout to allow for a slow machine, yet low enough
    // to show that the call did not hang.
    EXPECT_LT(took, std::chrono::seconds(6));
}

TEST_F(UpdaterNetwork, DownloadReportsStartedProgressAndFinishedInOrder) {
    std::string package(300000, '\0');
    // Since 7 is odd, the low byte runs through all 256 values before repeating: 0, 7, 14, and 3
    // at index 37. The package thus holds NUL bytes, and lost or reordered data would show.
    for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
    server->route("/pkg", {200, package});
    std::vector<std::string> events;
    uint64_t total = 0, announced = 0;
    DownloadEvents ev;
    ev.started = [&](std::optional<uint64_t> len) {
        events.push_back("Started");
        announced = len.value_or(0);
    };
    ev.progress = [&](uint64_t n) {
        // Any run of chunks is folded into one entry, as their number is not fixed. Reading back()
        // needs an entry to exist, so this relies on started being called first.
        if (events.back() != "Progress") events.push_back("Progress");
        total += n;
    };
    ev.finished = [&] { events.push_back("Finished"); };
    auto got = download_package(server->url("/pkg"), ev, trust());
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.package, package);
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(announced, package.size());
    EXPECT_EQ(total, package.size());

    server->route("/broken", {500, "oops"});
    events.clear();
    // An error status must yield its number in the message, no package and no Finished event.
    auto bad = download_package(server->url("/broken"), ev, trust());
    EXPECT_NE(bad.error.find("500"), std::string::npos);
    EXPECT_TRUE(bad.package.empty());
    EXPECT_EQ(std::count(events.begin(), events.end(), "Finished"), 0);
}

// A redirect is followed only while it stays on HTTPS: one to plain HTTP is refused for the
// manifest and for the package, even though the HTTP address would answer.
TEST_F(UpdaterNetwork, RedirectsAreFollowedOnlyOnHttps) {
    // The literal is split because a hex escape takes all the hex digits that follow, and the E of
    // "ELF" would be one of them.
    const std::string package = "\x7f" "ELF package bytes";
    nlohmann::json manifest = {{"version", "0.3.0"},
                               {"platforms", {{platform_key(), {{"url", server->url("/pkg")}, {"signature", "c2ln"}}}}}};
    // Both listeners share one route table, so the paths under /plain hold a good manifest and
    // package. A refusal can then come only from the scheme.
    for (const std::string& at : {"/latest.json", "/plain/latest.json"}) server->route(at, {200, manifest.dump()});
    for (const std::string& at : {"/pkg", "/plain/pkg"}) server->route(at, {200, package});
    struct Case {
        const char* what;
        guint status;
        std::string location;
        bool followed;
    } cases[] = {
        {"to plain HTTP", 302, server->http_url("/plain"), false},
        {"to plain HTTP, permanently", 301, server->http_url("/plain"), false},
        {"to plain HTTP after an HTTPS hop", 307, server->url("/hop-to-http"), false},
        {"on HTTPS", 302, server->url(""), true},
        {"relative, on HTTPS", 308, "", true},
    };
    // The second hop of the third case: the first redirect stays on HTTPS and passes, so the rule
    // has to be applied again at this one.
    server->route("/hop-to-http/latest.json", {302, "", false, server->http_url("/plain/latest.json")});
    server->route("/hop-to-http/pkg", {302, "", false, server->http_url("/plain/pkg")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The location is a prefix to which the redirect adds the resource's own path.
        server->route("/moved.json", {c.status, "", false, c.location + "/latest.json"});
        // With an empty prefix the header is just "/pkg", which the client must resolve against
        // the HTTPS address it asked.
        server->route("/moved-pkg", {c.status, "", false, c.location + "/pkg"});
        cfg.endpoints = {server->url("/moved.json")};
        auto check = check_for_update(cfg, "0.2.1", 5000, trust());
        std::vector<std::string> events;
        DownloadEvents ev;
        ev.started = [&](std::optional<uint64_t>) { events.push_back("Started"); };
        ev.finished = [&] { events.push_back("Finished"); };
        auto got = download_package(server->url("/moved-pkg"), ev, trust());
        if (c.followed) {
            EXPECT_EQ(check.error, "");
            ASSERT_TRUE(check.update);
            EXPECT_EQ(check.update->version, "0.3.0");
            EXPECT_EQ(got.error, "");
            EXPECT_EQ(got.package, package);
        } else {
            EXPECT_FALSE(check.update);
            EXPECT_NE(check.error.find("not HTTPS: http://127.0.0.1:"), std::string::npos) << check.error;
            EXPECT_NE(got.error.find("not HTTPS: http://127.0.0.1:"), std::string::npos) << got.error;
            EXPECT_EQ(got.package, "");
            // The refusal comes before Started, so a caller never sees a download begin that was
            // not allowed.
            EXPECT_TRUE(events.empty());
        }
    }
}

}  // namespace
