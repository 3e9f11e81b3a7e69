// The persisted user settings: settings.json in the per-user application data folder.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "pdf/json_read.hpp"

namespace lumadoc {

enum class AppTheme { Light, Eyecare, Dark };
enum class AppLanguage { ZhCn, En };

struct AppSettings {
    AppTheme theme = AppTheme::Light;
    AppLanguage language = AppLanguage::ZhCn;
    double default_zoom = 1.0;
    bool show_thumbnails = true;
    bool reveal_after_export = true;
    bool auto_check_updates = true;
    std::vector<std::string> recent_files;

    bool operator==(const AppSettings&) const = default;
};

inline constexpr size_t kMaxRecentFiles = 15;
inline constexpr std::string_view kSettingsFileName = "settings.json";
// Where a settings file that did not read is moved before the first write replaces it.
inline constexpr std::string_view kUnreadSettingsCopyName = "settings.json.bad";
// The log target of the settings store's records.
inline constexpr const char* kSettingsLogTarget = "lumadoc_settings";
// The file is read on the main thread at start-up; a real one is a few hundred bytes.
inline constexpr uint64_t kMaxSettingsFileSize = 4 * 1024 * 1024;

const char* to_string(AppTheme t);
const char* to_string(AppLanguage l);

nlohmann::ordered_json to_json(const AppSettings& s);
// The file form: two-space indentation, no line break at the end.
std::string settings_pretty_text(const AppSettings& s);
// Object form (absent keys default, unknown keys skipped) or array form (shorter takes defaults).
json_read::ReadResult<AppSettings> read_app_settings(const nlohmann::json& v);
// The settings file's text; a key of the record given twice is malformed.
json_read::ReadResult<AppSettings> parse_settings_file_text(std::string_view text);

// Replaces folder/file_name through a unique temporary sibling (no fsync: a small, rewritable
// file); creates the folder first.
Status write_atomic(std::string_view folder, std::string_view file_name, std::string_view contents);

class SettingsStore {
public:
    // Never fails: a missing or unusable file gives the defaults and is left alone (an unusable
    // one until the first write, which moves it aside first).
    static SettingsStore load(std::optional<std::string> folder);

    explicit SettingsStore(std::optional<std::string> folder, AppSettings initial = {});

    AppSettings get() const;
    Result<AppSettings> save(AppSettings settings);
    AppSettings record_recent_file(std::string_view path);

    const std::optional<std::string>& folder() const { return folder_; }

private:
    SettingsStore(std::optional<std::string> folder, AppSettings initial, bool unread_file);
    Status persist(const AppSettings& settings);
    Status move_unread_file_aside();

    std::optional<std::string> folder_;
    // Held from the copy through the file write to the swap, so two updates never interleave
    // and the file and the record always end with the same, latest update.
    mutable std::mutex update_mutex_;
    mutable std::shared_mutex record_mutex_;
    AppSettings current_;
    bool unread_file_ = false;  // something stood at the file's name at start-up but did not read (update_mutex_)
};

}  // namespace lumadoc
