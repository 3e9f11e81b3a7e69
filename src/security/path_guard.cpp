#include "security/path_guard.hpp"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>

#include "file_io.hpp"
#include "text_util.hpp"

namespace lumadoc::security {

namespace {

// The path an argument names: the trimmed text, unless the text as given names something itself
// (a save dialog may return "report.pdf " for a file of that very name). Nothing when it is empty
// or holds a NUL.
struct NamedPath {
    std::string path;
    bool trimmed = false;  // white space was cut off
};

std::optional<NamedPath> usable(std::string_view path) {
    std::string_view t = trim_unicode(path);
    if (t.empty() || t.find('\0') != std::string_view::npos) return std::nullopt;
    if (t.size() == path.size()) return NamedPath{std::string(t)};
    std::string given(path);
    if (exists_unfollowed(given)) return NamedPath{std::move(given)};
    return NamedPath{std::string(t), true};
}

// A lone slash is kept: "a/b//" gives "a/b" and "///" gives "/". The result points into the
// caller's text and must not outlive it.
std::string_view strip_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Why no folder can be made where something already stands: a file, or a symbolic link that leads
// nowhere (mkdir answers "File exists" for both).
LumadocError not_a_folder(const std::string& dir) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file_error(dir, ENOTDIR);
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(dir.c_str(), to.data(), to.size());
    to.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return file_error(fmt::format("{} (a symbolic link to {})", dir, to), ENOENT);
}

Status mkdir_all(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Unit{};
        return not_a_folder(dir);
    }
    std::string_view parent = parent_part(dir);
    if (!parent.empty() && parent != dir) {
        auto r = mkdir_all(std::string(parent));
        if (!r) return r;
    }
    if (::mkdir(dir.c_str(), 0777) == 0) return Unit{};
    const int err = errno;
    // EEXIST is fine only when a folder now stands there (made meanwhile); a dangling symbolic
    // link also answers EEXIST and would pass the check only to fail at the first write.
    if (err != EEXIST) return file_error(dir, err);
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Unit{};
    return not_a_folder(dir);
}

}  // namespace

std::string_view last_component(std::string_view path) {
    std::string_view p = strip_trailing_slashes(path);
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name == "." || name == ".." || name == "/") return {};
    return name;
}

std::string_view parent_part(std::string_view path) {
    std::string_view p = strip_trailing_slashes(path);
    if (p == "/") return {};
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return strip_trailing_slashes(p.substr(0, slash));
}

std::string file_stem_or_default(std::string_view path, std::string_view fallback) {
    std::string_view name = last_component(path);
    if (name.empty() || !is_valid_utf8(name)) return std::string(fallback);
    size_t dot = name.rfind('.');
    // "a.tar.gz" gives "a.tar"; a dot in first place starts no extension, so ".profile" stays
    // whole.
    std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
    return stem.empty() ? std::string(fallback) : std::string(stem);
}

Status ensure_dir_exists(std::string_view dir) {
    // A bare file name has an empty parent: there is nothing to create, and mkdir would fail on an
    // empty path.
    if (dir.empty()) return Unit{};
    std::string d(dir);
    struct stat st;
    if (::stat(d.c_str(), &st) == 0) return Unit{};  // exists as anything: left alone
    return mkdir_all(d);
}

bool exists_unfollowed(std::string_view path) {
    struct stat st;
    return ::lstat(std::string(path).c_str(), &st) == 0;
}

Status check_output_target(std::string_view path) {
    struct stat st;
    if (::lstat(std::string(path).c_str(), &st) != 0) {
        // A file standing where a folder of the path should be: nothing can ever be written there.
        if (errno == ENOTDIR) return file_error(path, ENOTDIR);
        return Unit{};
    }
    // No rename replaces a folder; refused before any work rather than after the whole output.
    if (S_ISDIR(st.st_mode)) return file_error(path, EISDIR);
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return Unit{};
    // A rename would replace a FIFO, socket or device (as root even the system's null device).
    return LumadocError::invalid_argument(fmt::format("Output path is a special file: {}", path));
}

namespace {

std::function<void(const std::string&)> input_checked_hook;

}  // namespace

void set_input_checked_hook(std::function<void(const std::string&)> hook) { input_checked_hook = std::move(hook); }

Result<std::string> validate_input_file(std::string_view path) {
    auto p = usable(path);
    if (!p) return LumadocError::invalid_argument("Input file path must not be empty");
    struct stat st;
    if (::stat(p->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return LumadocError::file_not_found(p->path);
    if (input_checked_hook) input_checked_hook(p->path);
    return p->path;
}

Result<std::string> validate_output_file(std::string_view path) {
    auto p = usable(path);
    if (!p) return LumadocError::invalid_argument("Output file path must not be empty");
    // Trimming must not make the output replace a file the user never named.
    if (p->trimmed && exists_unfollowed(p->path))
        return LumadocError::invalid_argument(
            fmt::format("Output file path has white space at its ends; trimmed it names another file: {}", p->path));
    LMD_TRY(check_output_target(p->path));
    LMD_TRY(ensure_dir_exists(parent_part(p->path)));
    return p->path;
}

Result<std::string> validate_output_dir(std::string_view path) {
    auto p = usable(path);
    if (!p) return LumadocError::invalid_argument("Output directory path must not be empty");
    struct stat st;
    if (::stat(p->path.c_str(), &st) != 0) {
        LMD_TRY(mkdir_all(p->path));
        return p->path;
    }
    if (!S_ISDIR(st.st_mode)) return LumadocError::invalid_argument("Expected a directory path: " + p->path);
    if (p->trimmed)
        return LumadocError::invalid_argument(fmt::format(
            "Output directory path has white space at its ends; trimmed it names another folder: {}", p->path));
    return p->path;
}

}  // namespace lumadoc::security
