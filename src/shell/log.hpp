// The logging service: one file in the user's state folder plus standard output.
// Records are "[date][time][target][LEVEL] message" in UTC; Info and above are written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace lumadoc::shell {

enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(LogLevel level);
// One record line without the newline, e.g. "[2026-01-02][03:04:05][lumadoc_lib][INFO] Lumadoc 0.2.1 started".
std::string format_record(std::time_t utc_seconds, std::string_view target, LogLevel level, std::string_view message);

class Logger {
public:
    static constexpr uint64_t kDefaultMaxFileSize = 2 * 1024 * 1024;

    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens (creating its folder) the log file; a file already past the limit is started afresh.
    // A link, or anything but a regular file, at the path is refused: false, and the records that
    // would have gone to the file go to standard error (and to standard output when enabled).
    bool open_file(const std::string& path, uint64_t max_size = kDefaultMaxFileSize);
    void set_stdout(bool on) { to_stdout_ = on; }
    void set_min_level(LogLevel level) { min_level_ = level; }
    LogLevel min_level() const { return min_level_; }

    void write(std::string_view target, LogLevel level, std::string_view message);
    void write_at(std::time_t utc_seconds, std::string_view target, LogLevel level, std::string_view message);

    // The process-wide logger that the shell, GLib and WebKit write to.
    static Logger& global();

private:
    void rotate_if_needed_locked();

    std::mutex mutex_;
    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t max_size_ = kDefaultMaxFileSize;
    bool to_stdout_ = false;
    bool to_stderr_ = false;  // in place of a file that could not be opened
    LogLevel min_level_ = LogLevel::Info;
};

void log_debug(std::string_view target, std::string_view message);
void log_info(std::string_view target, std::string_view message);
void log_warn(std::string_view target, std::string_view message);
void log_error(std::string_view target, std::string_view message);

}  // namespace lumadoc::shell
