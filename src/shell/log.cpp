#include "shell/log.hpp"

#include "security/atomic_io.hpp"
#include "security/temp_registry.hpp"
#include "shell/guard.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

namespace lumadoc::shell {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return "TRACE";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

// Zero seconds, target "x", Info and "hi" give "[1970-01-01][00:00:00][x][INFO] hi". gmtime_r
// fills the local tm, so threads share no buffer.
std::string format_record(std::time_t utc_seconds, std::string_view target, LogLevel level, std::string_view message) {
    std::tm tm{};
    gmtime_r(&utc_seconds, &tm);
    // {fmt} with integers only: the locale cannot change these digits.
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

Logger::~Logger() {
    if (file_) std::fclose(file_);
}

Logger& Logger::global() {
    static Logger* logger = new Logger();  // never destroyed: threads may log during exit
    return *logger;
}

namespace {

// The log's fixed name is appended to, never created through: a link or anything but a regular
// file standing there is refused (ELOOP, or EINVAL for a FIFO or device), and a FIFO cannot hold
// the open up.
int open_log_for_append(const std::string& path, uint64_t& size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// A fresh, empty log put in place of whatever stands at the path (the rename replaces a link
// rather than following it). Answers the new descriptor, or -1.
int start_fresh_log(const std::string& path) {
    auto made = security::create_temp_sibling(path, O_WRONLY | O_APPEND, 0644);
    if (!made) return -1;
    if (security::rename_temp_file(made->path, path) != 0) {
        ::close(made->fd);
        security::remove_temp_file(made->path);
        return -1;
    }
    return made->fd;
}

}  // namespace

bool Logger::open_file(const std::string& path, uint64_t max_size) {
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    path_ = path;
    max_size_ = max_size;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    int fd = open_log_for_append(path, size_);
    file_ = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fd >= 0 && !file_) ::close(fd);
    to_stderr_ = file_ == nullptr;
    rotate_if_needed_locked();
    return file_ != nullptr;
}

void Logger::rotate_if_needed_locked() {
    if (!file_ || size_ <= max_size_) return;
    // One file only: the old one is replaced by a fresh one. Where none can be made, the file we
    // hold is emptied instead, through our own descriptor, so it still never grows past the limit.
    int fd = start_fresh_log(path_);
    if (fd < 0) {
        if (::ftruncate(fileno(file_), 0) == 0) size_ = 0;
        return;
    }
    std::fclose(file_);
    file_ = fdopen(fd, "a");
    if (!file_) ::close(fd);
    to_stderr_ = file_ == nullptr;
    size_ = 0;
}

void Logger::write(std::string_view target, LogLevel level, std::string_view message) {
    write_at(std::time(nullptr), target, level, message);
}

void Logger::write_at(std::time_t utc_seconds, std::string_view target, LogLevel level, std::string_view message) {
    if (level < min_level_) return;
    std::string line = format_record(utc_seconds, target, level, message);
    line.push_back('\n');
    std::lock_guard lock(mutex_);
    rotate_if_needed_locked();
    if (file_) {
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
        size_ += line.size();
    } else if (to_stderr_) {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (to_stdout_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

void log_debug(std::string_view target, std::string_view message) {
    Logger::global().write(target, LogLevel::Debug, message);
}
void log_info(std::string_view target, std::string_view message) {
    Logger::global().write(target, LogLevel::Info, message);
}
void log_warn(std::string_view target, std::string_view message) {
    Logger::global().write(target, LogLevel::Warn, message);
}
void log_error(std::string_view target, std::string_view message) {
    Logger::global().write(target, LogLevel::Error, message);
}

}  // namespace lumadoc::shell

namespace lumadoc::shell {

// Joining the strings can itself throw, and an exception leaving a noexcept function would end the
// process.
void log_failure(std::string_view where, std::string_view what) noexcept {
    try {
        log_error("lumadoc_shell", std::string(where) + " failed: " + std::string(what));
    } catch (...) {
        // Out of memory even for the record: nothing more can be said.
    }
}

}  // namespace lumadoc::shell
