#include "shell/updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "security/atomic_io.hpp"
#include "shell/minisign.hpp"

namespace lumadoc::shell {

namespace {

// A parsed version. An empty pre list marks a release, which compare_pre ranks above its
// pre-releases.
struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// Strict decimal: no sign, no blanks, no leading zero except "0" itself. The limit of 18 digits
// keeps the result within 64 bits without an overflow check in the loop. compare_pre also uses it
// to tell numeric identifiers from textual ones.
bool parse_number(std::string_view s, uint64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    if (s.size() > 1 && s[0] == '0') return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

std::optional<SemVer> parse_semver(std::string_view s) {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
    // Cut before looking for the dash, because build metadata may hold dashes of its own:
    // "1.0.0+a-b" must not gain a pre-release "b".
    if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);  // build metadata
    std::string_view core = s, pre;
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        core = s.substr(0, dash);
        pre = s.substr(dash + 1);
        // A dash with nothing after it, as in "1.0.0-", is refused rather than read as a release.
        if (pre.empty()) return std::nullopt;
    }
    SemVer v;
    uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t dot = core.find('.', start);
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        if (!parse_number(core.substr(start, i < 2 ? dot - start : std::string_view::npos), *parts[i])) return std::nullopt;
        start = dot + 1;
    }
    size_t ps = 0;
    // The bound includes pre.size() so that a trailing dot is noticed: for "rc." the second round
    // starts at 3, finds an empty identifier and refuses the version.
    while (!pre.empty() && ps <= pre.size()) {
        size_t dot = pre.find('.', ps);
        std::string id(pre.substr(ps, dot == std::string_view::npos ? std::string_view::npos : dot - ps));
        if (id.empty()) return std::nullopt;
        v.pre.push_back(id);
        if (dot == std::string_view::npos) break;
        ps = dot + 1;
    }
    return v;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A version without pre-release identifiers ranks above one with them.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    // The first differing identifier decides. Two numbers compare by value, so "rc.2" is below
    // "rc.10", which a text comparison would reverse.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        uint64_t na, nb;
        bool da = parse_number(a[i], na), db = parse_number(b[i], nb);
        if (da && db) {
            if (na != nb) return na < nb ? -1 : 1;
        } else if (da != db) {
            // A numeric identifier ranks below a textual one, so "1.0.0-1" comes before
            // "1.0.0-alpha".
            return da ? -1 : 1;
        } else if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    if (a.size() == b.size()) return 0;
    // With all shared identifiers equal, the shorter list ranks lower: "alpha" is below "alpha.1".
    return a.size() < b.size() ? -1 : 1;
}

// A missing key and a value of another type both come back as an empty string, so callers need
// just one test for either. The value passed in must be a JSON object.
std::string str_field(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_semver(a), vb = parse_semver(b);
    if (!va || !vb) return std::nullopt;
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    // The first nonzero difference decides, and pre-release identifiers count only when all three
    // numbers match. "v1.2.0" against "1.2.0-rc.1" gets through to compare_pre and yields 1.
    if (int c = cmp(va->major, vb->major)) return c;
    if (int c = cmp(va->minor, vb->minor)) return c;
    if (int c = cmp(va->patch, vb->patch)) return c;
    return compare_pre(va->pre, vb->pre);
}

bool is_https_url(std::string_view url) {
    // Nine characters are the eight of the scheme plus at least one of a host.
    if (url.size() < 9) return false;
    std::string head(url.substr(0, 8));
    for (auto& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return head == "https://" && url.size() > 8 && url[8] != '/';
}

std::string platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

// Three outcomes: an error, an update, or neither when the manifest's version is not newer.
// Package fields are looked at only for a newer version, so a manifest for the current one passes
// even without a signature.
ManifestResult evaluate_manifest(std::string_view manifest_text, std::string_view current_version) {
    ManifestResult out;
    // With exceptions turned off, a syntax error gives a discarded value, which is tested next.
    nlohmann::json j = nlohmann::json::parse(manifest_text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        out.error = "the update manifest is not valid JSON";
        return out;
    }
    std::string version = str_field(j, "version");
    auto cmp = compare_versions(version, current_version);
    // A missing version arrives here as an empty string and fails to parse. An unparsable
    // current_version ends here as well.
    if (!cmp) {
        out.error = fmt::format("the update manifest has an invalid version: {}", version);
        return out;
    }
    if (*cmp <= 0) return out;  // not newer: nothing to install

    UpdateInfo u;
    u.version = version;
    // The stored version has no leading "v", though the manifest may write one.
    if (!u.version.empty() && (u.version[0] == 'v' || u.version[0] == 'V')) u.version.erase(0, 1);
    u.current_version = std::string(current_version);
    u.notes = str_field(j, "notes");
    u.date = str_field(j, "pub_date");
    // Copied, not moved, because target still points into j below.
    u.raw = j;
    const nlohmann::json* target = &j;
    // A manifest with a platforms object must list this platform; there is no falling back to the
    // top level. Without that object, url and signature are read from the top level.
    if (auto p = j.find("platforms"); p != j.end() && p->is_object()) {
        auto t = p->find(platform_key());
        if (t == p->end() || !t->is_object()) {
            out.error = fmt::format("the update manifest has no package for {}", platform_key());
            return out;
        }
        target = &*t;
    }
    u.url = str_field(*target, "url");
    u.signature = str_field(*target, "signature");
    if (u.signature.empty()) {
        out.error = "the update package is not signed";
        return out;
    }
    if (!is_https_url(u.url)) {
        out.error = fmt::format("the update package URL must use HTTPS: {}", u.url);
        return out;
    }
    out.update = std::move(u);
    return out;
}

// Stops at the first obstacle, in the order of no key, unreadable key, bad signature. A missing
// key is an error and not a reason to skip the check.
std::string verify_update_package(std::string_view pubkey_config, std::string_view signature,
                                  std::string_view package) {
    if (pubkey_config.empty()) return "no update signing key is configured";
    std::string why;
    auto key = parse_minisign_public_key(pubkey_config, &why);
    if (!key) return "the update signing key is unusable: " + why;
    if (!minisign_verify(*key, signature, package, &why)) return "the update signature is invalid: " + why;
    return {};
}

std::string install_executable(const std::string& exe_path, std::string_view package) {
    if (package.size() < 4 || package.substr(0, 4) != std::string_view("\x7f" "ELF", 4))
        return "the update package is not an executable for this system";
    std::string dir = exe_path.substr(0, exe_path.rfind('/'));
    if (dir.empty()) dir = "/";
    if (access(exe_path.c_str(), W_OK) != 0 || access(dir.c_str(), W_OK) != 0)
        return fmt::format(
            "cannot install the update: {} is not writable by this user; install the new version "
            "the way this copy was installed",
            exe_path);
    struct stat st{};
    mode_t mode = stat(exe_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    // Through the one atomic writer: a unique temporary name that no planted link can redirect,
    // removed at a quit, and the new program put in place by one rename.
    Status written = security::write_file_atomic(exe_path, package, {.mode = mode | 0100});
    if (!written) return fmt::format("cannot install the update: {}", written.error().detail());
    return {};
}

std::string executable_path_from_link(std::string link) {
    constexpr std::string_view mark = " (deleted)";
    // Strictly longer, so a link that consists only of the mark is not cut down to an empty path.
    if (link.size() > mark.size() && link.compare(link.size() - mark.size(), mark.size(), mark) == 0)
        link.resize(link.size() - mark.size());
    return link;
}

std::string own_executable_path() {
    char buf[4096];
    // readlink adds no terminator, so the string below is built from the returned length. Failure
    // gives an empty path, which download_and_install reports.
    ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len <= 0) return {};
    return executable_path_from_link(std::string(buf, static_cast<size_t>(len)));
}

std::string verify_and_install(std::string_view pubkey_config, std::string_view signature, std::string_view package,
                               const std::string& exe_path) {
    if (auto why = verify_update_package(pubkey_config, signature, package); !why.empty()) return why;
    return install_executable(exe_path, package);
}

namespace {

struct Soup {
    // Owned by this object and released in the destructor.
    SoupSession* session = nullptr;
    Soup(unsigned timeout_s, const std::string& trust_file) {
        // libsoup counts this timeout in seconds, while Deadline works in milliseconds.
        session = soup_session_new_with_options("timeout", timeout_s, "user-agent", "Lumadoc/" "0.2.1", nullptr);
        if (!trust_file.empty()) {
            if (GTlsDatabase* db = g_tls_file_database_new(trust_file.c_str(), nullptr)) {
                soup_session_set_tls_database(session, db);
                // The session holds its own reference to the database, so ours is given back here.
                g_object_unref(db);
            }
        }
    }
    ~Soup() {
        if (session) g_object_unref(session);
    }
};

// Cancels a request when the whole call takes longer than allowed (the soup timeout is per I/O step).
struct Deadline {
    GCancellable* cancellable = g_cancellable_new();
    explicit Deadline(unsigned ms) {
        // A worker thread has no loop; a small timer thread does the cancelling.
        timer_ = std::thread([this, ms] {
            std::unique_lock lock(m_);
            // The predicate covers spurious wakeups and a destructor that sets done_ before this
            // thread begins to wait. Only a wait that runs out with done_ still false cancels the
            // request.
            if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; }))
                g_cancellable_cancel(cancellable);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(m_);
            // Set under the lock so the timer cannot miss it between testing the predicate and
            // going to sleep.
            done_ = true;
        }
        cv_.notify_all();
        // The timer thread uses cancellable, so it must have ended before the reference is
        // dropped. The notify above keeps this join from lasting for the rest of the timeout.
        timer_.join();
        g_object_unref(cancellable);
    }
    bool expired() const { return g_cancellable_is_cancelled(cancellable); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    // Started in the constructor's body, when the mutex, condition variable and flag it uses
    // already exist.
    std::thread timer_;
};

std::string soup_error_text(GError* err, const Deadline* deadline) {
    // A cancelled request would otherwise report a generic cancellation, so the deadline is asked
    // first. Downloads pass no deadline and get the network's own message.
    if (deadline && deadline->expired()) return "the update check timed out";
    std::string t = err ? err->message : "unknown network error";
    if (err) g_error_free(err);
    return t;
}

// A reply whose request, and every redirect before it, stayed on HTTPS.
struct HttpsReply {
    // Set together with body on success, and both stay null when error is filled. The destructor
    // releases them, which is why copying is deleted.
    SoupMessage* msg = nullptr;
    GInputStream* body = nullptr;
    std::string error;
    bool left_https = false;  // the error is a refusal of plain HTTP, not a network failure
    HttpsReply() = default;
    HttpsReply(const HttpsReply&) = delete;
    HttpsReply& operator=(const HttpsReply&) = delete;
    ~HttpsReply() {
        if (body) g_object_unref(body);
        if (msg) g_object_unref(msg);
    }
};

// Only statuses that name a new place to fetch; 304, for one, is not among them.
bool is_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string uri_text(GUri* uri) {
    gchar* t = g_uri_to_string(uri);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

// GET that follows redirects itself, so that none leads to plain HTTP: the session's own
// redirect handling would follow one from HTTPS to HTTP.
void send_https_get(Soup& soup, const std::string& url, const char* accept, GCancellable* cancellable,
                    const Deadline* deadline, HttpsReply& out) {
    constexpr int kMaxRedirects = 20;
    std::string current = url;
    for (int hop = 0;; ++hop) {
        // Runs before each request, so a plain HTTP target is refused without being contacted.
        // Both callers check their starting URL themselves, so a refusal here concerns a redirect.
        if (!is_https_url(current)) {
            out.error = fmt::format("the update server redirected to an address that is not HTTPS: {}", current);
            out.left_https = true;
            return;
        }
        SoupMessage* msg = soup_message_new("GET", current.c_str());
        if (!msg) {
            out.error = fmt::format("invalid update URL: {}", current);
            return;
        }
        // Makes the session hand back the 3xx reply itself, which leaves the choice of the next
        // address to this loop.
        soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
        if (accept) soup_message_headers_append(soup_message_get_request_headers(msg), "Accept", accept);
        GError* err = nullptr;
        GInputStream* in = soup_session_send(soup.session, msg, cancellable, &err);
        if (!in) {
            g_object_unref(msg);
            out.error = soup_error_text(err, deadline);
            return;
        }
        guint status = soup_message_get_status(msg);
        const char* location = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
        // A redirect status without a Location ends the loop as an ordinary reply; the callers
        // then reject it by its status.
        if (!is_redirect(status) || !location) {
            // Checked again on the reply itself, whatever led to it.
            std::string final_url = uri_text(soup_message_get_uri(msg));
            if (!is_https_url(final_url)) {
                g_object_unref(in);
                g_object_unref(msg);
                out.error = fmt::format("the update server answered from an address that is not HTTPS: {}", final_url);
                out.left_https = true;
                return;
            }
            out.msg = msg;
            out.body = in;
            return;
        }
        GUri* next = g_uri_parse_relative(soup_message_get_uri(msg), location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
        g_input_stream_close(in, nullptr, nullptr);
        g_object_unref(in);
        g_object_unref(msg);
        if (!next) {
            out.error = fmt::format("the update server redirected to an invalid address: {}", location);
            return;
        }
        current = uri_text(next);
        g_uri_unref(next);
        // Counts replies that redirect: at hop 19 the sum is 20, so at most 20 requests are sent
        // and the last of them must not redirect.
        if (hop + 1 >= kMaxRedirects) {
            out.error = "the update server redirected too many times";
            return;
        }
    }
}

// A manifest is a few hundred bytes; a server that sends more is not read into memory without end.
constexpr size_t kManifestLimit = 1 << 20;

// The whole body of a reply, of at most `limit` bytes.
bool read_all(GInputStream* in, GCancellable* cancellable, size_t limit, std::string& out, GError** err) {
    char buf[64 * 1024];
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, cancellable, err);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        // Tested after the append, so a body of exactly limit bytes passes and memory use exceeds
        // the limit by less than one buffer. As with a failed read, err is set when this returns
        // false.
        if (out.size() > limit) {
            g_set_error(err, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "the update manifest is larger than %zu bytes", limit);
            return false;
        }
    }
}

}  // namespace

// Endpoints are tried in order. An unsuitable address, network trouble or an unexpected status
// moves on to the next, while a 204, a readable manifest, a refused manifest or a redirect off
// HTTPS ends the check.
CheckOutcome check_for_update(const config::UpdaterConfig& cfg, std::string_view current_version,
                              unsigned timeout_ms, const std::string& trust_file) {
    CheckOutcome out;
    if (cfg.pubkey.empty()) {
        out.error = "no update signing key is configured";
        return out;
    }
    if (cfg.endpoints.empty()) {
        out.error = "no update endpoint is configured";
        return out;
    }
    std::string last_error;
    for (const auto& endpoint : cfg.endpoints) {
        if (!is_https_url(endpoint)) {
            last_error = fmt::format("the update endpoint must use HTTPS: {}", endpoint);
            continue;
        }
        // Made anew for each endpoint, so a slow one does not use up the next one's time; the
        // whole check can take timeout_ms times the number of endpoints. Declared before the
        // session and the reply, it is destroyed after them.
        Deadline deadline(timeout_ms);
        // Whole seconds round 500 ms down to 0, which libsoup takes as no timeout, hence the
        // minimum of 1.
        Soup soup(std::max(1u, timeout_ms / 1000), trust_file);
        HttpsReply reply;
        send_https_get(soup, endpoint, "application/json", deadline.cancellable, &deadline, reply);
        if (!reply.error.empty()) {
            // A redirect off HTTPS is refused outright, not tried at the next endpoint.
            if (reply.left_https) {
                out.error = reply.error;
                return out;
            }
            last_error = reply.error;
            continue;
        }
        guint status = soup_message_get_status(reply.msg);
        std::string text;
        GError* err = nullptr;
        // The deadline's cancellable covers the body too, so a server that trickles its answer is
        // cut off as well.
        if (!read_all(reply.body, deadline.cancellable, kManifestLimit, text, &err)) {
            last_error = soup_error_text(err, &deadline);
            continue;
        }
        if (status == 204) return out;  // no update
        if (status != 200) {
            last_error = fmt::format("the update server answered with status {}", status);
            continue;
        }
        auto res = evaluate_manifest(text, current_version);
        // A manifest that arrived but is refused is final: later endpoints are not asked for a
        // better one.
        if (!res.error.empty()) {
            out.error = res.error;
            return out;
        }
        // Stays empty when the manifest is not newer, which the caller reads as up to date.
        out.update = std::move(res.update);
        return out;
    }
    out.error = last_error.empty() ? "no update endpoint answered" : last_error;
    return out;
}

DownloadOutcome download_package(const std::string& url, const DownloadEvents& events, const std::string& trust_file) {
    DownloadOutcome out;
    if (!is_https_url(url)) {
        out.error = fmt::format("the update package URL must use HTTPS: {}", url);
        return out;
    }
    Soup soup(60, trust_file);
    HttpsReply reply;
    // No cancellable and no deadline: a large package may take as long as it needs, and only a
    // single network step is held to the 60 seconds above.
    send_https_get(soup, url, nullptr, nullptr, nullptr, reply);
    if (!reply.error.empty()) {
        out.error = reply.error;
        return out;
    }
    SoupMessage* msg = reply.msg;
    GInputStream* in = reply.body;
    guint status = soup_message_get_status(msg);
    if (status != 200) {
        out.error = fmt::format("the update server answered with status {}", status);
        return out;
    }
    goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
    // The length is unknown for a chunked reply, for example, and is then passed as nothing
    // instead of 0.
    if (events.started)
        events.started(length > 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
    // The package is held in memory in full, so its size is capped at 1 GiB whatever length the
    // server announced.
    constexpr size_t kMax = 1024ull * 1024 * 1024;
    char buf[64 * 1024];
    GError* err = nullptr;
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &err);
        if (n < 0) {
            out.error = soup_error_text(err, nullptr);
            break;
        }
        if (n == 0) break;
        out.package.append(buf, static_cast<size_t>(n));
        if (out.package.size() > kMax) {
            out.error = "the update package is too large";
            break;
        }
        // Reports this chunk's size, not a running total; the receiver has to add them up.
        if (events.progress) events.progress(static_cast<uint64_t>(n));
    }
    if (!out.error.empty()) {
        // A partial package is dropped, and finished is not called for a failed download.
        out.package.clear();
        return out;
    }
    // Means that the bytes have arrived; the signature check and installation come afterwards and
    // can still fail.
    if (events.finished) events.finished();
    return out;
}

std::string download_and_install(const config::UpdaterConfig& cfg, const UpdateInfo& update,
                                 const DownloadEvents& events) {
    // The checks that need no network come first, so a refusal costs no download. They are
    // repeated here because update is handed in by the caller and need not come straight from
    // evaluate_manifest.
    if (cfg.pubkey.empty()) return "no update signing key is configured";
    if (!is_https_url(update.url)) return fmt::format("the update package URL must use HTTPS: {}", update.url);
    if (auto cmp = compare_versions(update.version, update.current_version); !cmp || *cmp <= 0)
        return "the update is not newer than this version";
    DownloadOutcome got = download_package(update.url, events);
    if (!got.error.empty()) return got.error;
    // Looked up after the download, so the path reflects where the file is at the moment of
    // replacement.
    std::string exe = own_executable_path();
    if (exe.empty()) return "cannot find this program's executable";
    return verify_and_install(cfg.pubkey, update.signature, got.package, exe);
}

}  // namespace lumadoc::shell
