/*
 * Moves files to the Trash in two passes: paths that stat cannot reach are dropped first, then the
 * rest go to GIO one at a time. The first failure other than "not found" ends the run, and files
 * moved before it stay in the Trash.
 */
#include "security/safe_trash.hpp"

#include <sys/stat.h>

#include <gio/gio.h>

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
        if (!ok) {
            // A path given twice is already in the Trash the second time.
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
                g_error_free(error);
                continue;
            }
            // The text is copied before g_error_free releases the message it comes from.
            std::string msg = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            return LumadocError::trash_failed("Error during a `trash` operation: " + msg);
        }
    }
    return kept;
}

}  // namespace lumadoc::security
