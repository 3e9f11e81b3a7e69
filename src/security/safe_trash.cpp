#include "security/safe_trash.hpp"

#include <sys/stat.h>

#include <gio/gio.h>

#include "security/path_guard.hpp"

namespace lumadoc::security {

Result<std::vector<std::string>> move_files_to_trash(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& p : paths) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) kept.push_back(p);
    }
    for (const auto& p : kept) {
        GFile* file = g_file_new_for_path(p.c_str());
        GError* error = nullptr;
        gboolean ok = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (ok) continue;
        // A path given twice is already in the Trash the second time. "Not found" also stands
        // for a Trash that cannot be had (a home folder that does not exist): the file is then
        // still in place, and that is a failure.
        const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) && !exists_unfollowed(p);
        std::string msg = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        if (!gone) return LumadocError::trash_failed("Error during a `trash` operation: " + msg);
    }
    return kept;
}

}  // namespace lumadoc::security
