#include "settings.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <glib.h>

#include <fmt/format.h>

#include "file_io.hpp"
#include "security/atomic_io.hpp"
#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc {

using nlohmann::json;
using json_read::ReadResult;

namespace {

// The position of a name is the value of its enum constant, in this list and the next: "dark" at
// index 2 is AppTheme::Dark. Reading casts the index to the enum and to_string goes the other way,
// so list and enum must change together.
const std::vector<std::string_view> kThemes = {"light", "eyecare", "dark"};
const std::vector<std::string_view> kLanguages = {"zh-cn", "en"};
// The record's keys, in field order (also the array form's element order).
const std::vector<std::string_view> kKeys = {"theme",           "language",          "defaultZoom",   "showThumbnails",
                                             "revealAfterExport", "autoCheckUpdates", "recentFiles"};

// Tests whole code points, not bytes: the range 0x80 to 0x9F also occurs as continuation bytes of
// ordinary letters (U+00C0 is C3 80), and a byte test would refuse those paths.
bool has_control_char(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = next_code_point(s, pos);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

// Reads field i of the record from v.
std::optional<std::string> read_field(size_t i, const json& v, AppSettings& s) {
    auto fail = [](std::string e) { return std::optional<std::string>(std::move(e)); };
    // The case numbers are positions in kKeys, so a new or moved key needs the same change here.
    // An empty result means success; otherwise it holds the error text, and the field keeps its
    // earlier value.
    switch (i) {
        case 0: {
            auto r = json_read::read_variant(v, kThemes);
            if (!r) return fail(std::move(r).error());
            s.theme = static_cast<AppTheme>(*r);
            return std::nullopt;
        }
        case 1: {
            auto r = json_read::read_variant(v, kLanguages);
            if (!r) return fail(std::move(r).error());
            s.language = static_cast<AppLanguage>(*r);
            return std::nullopt;
        }
        case 2: {
            auto r = json_read::read_f64(v);
            if (!r) return fail(std::move(r).error());
            s.default_zoom = *r;
            return std::nullopt;
        }
        case 3:
        case 4:
        case 5: {
            auto r = json_read::read_bool(v);
            if (!r) return fail(std::move(r).error());
            (i == 3 ? s.show_thumbnails : i == 4 ? s.reveal_after_export : s.auto_check_updates) = *r;
            return std::nullopt;
        }
        case 6: {
            auto r = json_read::read_string_list(v);
            if (!r) return fail(std::move(r).error());
            s.recent_files = std::move(r).value();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void log_warning(const std::string& message) {
    g_log(kSettingsLogTarget, G_LOG_LEVEL_WARNING, "%s", message.c_str());
}

std::optional<std::string> trusted_recent_entry(std::string_view raw) {
    std::string_view t = trim_unicode(raw);
    if (t.empty() || has_control_char(t)) return std::nullopt;
    return std::string(t);
}

}  // namespace

// data() can serve as a C string only because the views in the list cover whole string literals,
// which end in a NUL.
const char* to_string(AppTheme t) { return kThemes[static_cast<size_t>(t)].data(); }
const char* to_string(AppLanguage l) { return kLanguages[static_cast<size_t>(l)].data(); }

nlohmann::ordered_json to_json(const AppSettings& s) {
    nlohmann::ordered_json j;
    j["theme"] = to_string(s.theme);
    j["language"] = to_string(s.language);
    j["defaultZoom"] = s.default_zoom;
    j["showThumbnails"] = s.show_thumbnails;
    j["revealAfterExport"] = s.reveal_after_export;
    j["autoCheckUpdates"] = s.auto_check_updates;
    // Set to an array before the loop, so that an empty list is written as [] and not left out.
    j["recentFiles"] = nlohmann::ordered_json::array();
    for (const auto& f : s.recent_files) j["recentFiles"].push_back(f);
    return j;
}

std::string settings_pretty_text(const AppSettings& s) {
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8; the default handler
    // would throw on such a path.
    return to_json(s).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ReadResult<AppSettings> read_app_settings(const json& v) {
    AppSettings s;
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            for (size_t i = 0; i < kKeys.size(); ++i) {
                // A key that matches no entry runs through the loop without effect, which is how
                // unknown keys are skipped.
                if (kKeys[i] != key) continue;
                if (auto err = read_field(i, value, s)) return unexpected(std::move(*err));
                break;
            }
        }
        return s;
    }
    if (v.is_array()) {
        // A shorter array fills the fields from the front: ["dark"] sets the theme and leaves the
        // other six at their defaults. With seven keys, an eighth element is refused.
        if (v.size() > kKeys.size())
            return unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        for (size_t i = 0; i < v.size(); ++i)
            if (auto err = read_field(i, v[i], s)) return unexpected(std::move(*err));
        return s;
    }
    return unexpected(json_read::invalid_type(v, "struct AppSettings"));
}

ReadResult<AppSettings> parse_settings_file_text(std::string_view text) {
    if (!is_valid_utf8(text)) return unexpected(std::string("stream did not contain valid UTF-8"));
    // The file is one JSON value and white space; the JSON parser would skip a byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return unexpected(std::string("expected value at line 1 column 1"));
    // The parser itself would keep one value of a repeated key without complaint, so the callback
    // notes the first repeat while the text is being read; the finished object no longer shows it.
    std::optional<std::string> duplicate;
    std::vector<bool> seen(kKeys.size(), false);
    // Only the record's own keys at the top level can repeat meaningfully; keys below are skipped values.
    auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && !duplicate && parsed.is_string()) {
            const auto& k = parsed.get_ref<const std::string&>();
            for (size_t i = 0; i < kKeys.size(); ++i) {
                if (kKeys[i] != k) continue;
                if (seen[i]) duplicate = k;
                seen[i] = true;
            }
        }
        // True keeps the parsed element; the callback only observes and removes nothing from the
        // result.
        return true;
    };
    json v;
    try {
        v = json::parse(text.begin(), text.end(), callback);
    } catch (const json::exception& e) {
        return unexpected(std::string(e.what()));
    }
    // Only a top-level object has keys at depth 1; an array's nested objects are elements.
    if (duplicate && v.is_object()) return unexpected("duplicate field `" + *duplicate + "`");
    auto r = read_app_settings(v);
    if (r && !std::isfinite(r->default_zoom)) return unexpected(std::string("number out of range"));
    return r;
}

Status write_atomic(std::string_view folder, std::string_view file_name, std::string_view contents) {
    // A unique temporary name, created exclusively and never through a link: a fixed name in a
    // folder another account can write would let a link planted there redirect the write.
    return security::write_file_atomic(std::string(folder) + "/" + std::string(file_name), contents,
                                       {.sync = false, .mode = std::nullopt});
}

SettingsStore::SettingsStore(std::optional<std::string> folder, AppSettings initial)
    : SettingsStore(std::move(folder), std::move(initial), false) {}

SettingsStore::SettingsStore(std::optional<std::string> folder, AppSettings initial, bool unread_file)
    : folder_(std::move(folder)), current_(std::move(initial)), unread_file_(unread_file) {}

SettingsStore SettingsStore::load(std::optional<std::string> folder) {
    AppSettings rec;
    bool unread = false;
    if (folder) {
        // Not a regular file (a FIFO, a device), too large or unreadable: the defaults.
        const std::string path = *folder + "/" + std::string(kSettingsFileName);
        auto text = read_small_regular_file(path, kMaxSettingsFileSize);
        auto parsed = text ? parse_settings_file_text(*text) : ReadResult<AppSettings>(unexpected(std::string()));
        if (parsed) rec = std::move(parsed).value();
        else unread = security::exists_unfollowed(path);  // a missing file is a first start
    }
    return SettingsStore(std::move(folder), std::move(rec), unread);
}

// The user's settings must not be lost because they did not read: before the first write replaces
// the file, one rename moves it aside (replacing an older copy). It needs no read, so it works for
// a file too large or unreadable as well, and keeps its bytes whole. While it cannot be moved,
// nothing replaces it.
Status SettingsStore::move_unread_file_aside() {
    if (!unread_file_) return Unit{};
    const std::string path = *folder_ + "/" + std::string(kSettingsFileName);
    const std::string aside = *folder_ + "/" + std::string(kUnreadSettingsCopyName);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        const int err = errno;
        if (err != ENOENT) {  // gone meanwhile: nothing to keep
            log_warning(fmt::format("{} did not read at start-up and cannot be moved aside to {}: {}; it is not replaced",
                                    path, aside, os_error_description(err)));
            return LumadocError::io_errno(err);
        }
    } else {
        log_warning(fmt::format("{} did not read at start-up; it was moved aside to {}", path, aside));
    }
    unread_file_ = false;
    return Unit{};
}

AppSettings SettingsStore::get() const {
    std::shared_lock lock(record_mutex_);
    return current_;
}

Status SettingsStore::persist(const AppSettings& settings) {
    if (!folder_) return Unit{};
    LMD_TRY(move_unread_file_aside());
    std::string text;
    try {
        text = settings_pretty_text(settings);
    } catch (const std::exception& e) {
        return LumadocError::invalid_argument(e.what());
    }
    return write_atomic(*folder_, kSettingsFileName, text);
}

Result<AppSettings> SettingsStore::save(AppSettings settings) {
    const double z = settings.default_zoom;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(z >= 0.25 && z <= 4.0)) return LumadocError::invalid_argument("defaultZoom must be between 0.25 and 4.0");
    std::vector<std::string> cleaned;
    for (const auto& entry : settings.recent_files) {
        // Counts accepted entries, not those looked at: with two blank entries in front of twenty
        // good ones, the first fifteen good ones are still kept.
        if (cleaned.size() >= kMaxRecentFiles) break;
        if (auto e = trusted_recent_entry(entry)) cleaned.push_back(std::move(*e));
    }
    settings.recent_files = std::move(cleaned);

    std::lock_guard update(update_mutex_);
    // Writing before the swap means a failure returns with current_ untouched. record_mutex_ is
    // not held during the write, so get() need not wait for the disk.
    LMD_TRY(persist(settings));
    {
        std::unique_lock lock(record_mutex_);
        current_ = settings;
    }
    return settings;
}

AppSettings SettingsStore::record_recent_file(std::string_view path) {
    std::lock_guard update(update_mutex_);
    // The copy is taken under update_mutex_; otherwise two calls could start from the same list
    // and the later swap would lose the other's entry. get() releases its shared lock before the
    // exclusive one is taken below.
    AppSettings next = get();
    auto entry = trusted_recent_entry(path);
    if (!entry) return next;
    auto& list = next.recent_files;
    // Removing the old place first makes a repeat move to the front: recording b in [a, b, c]
    // gives [b, a, c]. A new path on a full list makes sixteen entries, and the resize drops the
    // last, oldest one.
    std::erase(list, *entry);
    list.insert(list.begin(), *entry);
    if (list.size() > kMaxRecentFiles) list.resize(kMaxRecentFiles);
    (void)persist(next);  // a failed write leaves the file as it was; memory moves on
    {
        std::unique_lock lock(record_mutex_);
        current_ = next;
    }
    return next;
}

}  // namespace lumadoc
