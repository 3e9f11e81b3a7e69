// Checks applied to every path argument before any work starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lumadoc::security {

// Trimmed of white space, unless the path as given names something itself. An output whose trimmed
// form would name another existing file or folder is refused.
// What the path names when the check passes may change before the file is opened: every
// reader opens with ReadableFile::open, which refuses anything but a regular file.
Result<std::string> validate_input_file(std::string_view path);
// For tests: runs on each path that passed validate_input_file, just after the check.
// Set it before any command runs.
void set_input_checked_hook(std::function<void(const std::string&)> hook);
Result<std::string> validate_output_file(std::string_view path);
Result<std::string> validate_output_dir(std::string_view path);
// Whether anything (a symbolic link included, even a dangling one) stands at the path.
bool exists_unfollowed(std::string_view path);
// Refuses a target that can never be replaced: a folder (IO_ERROR EISDIR), a path through a file
// (IO_ERROR ENOTDIR), a special file (INVALID_ARGUMENT). Failures name the path.
Status check_output_target(std::string_view path);

// The last path component, split the way the program names things (not std::filesystem's rules).
std::string_view last_component(std::string_view path);
// The folder part of a path: "" for a bare name, "/" for a file in the root.
std::string_view parent_part(std::string_view path);
// The file stem (last component without its last extension), or the default.
std::string file_stem_or_default(std::string_view path, std::string_view fallback);

// Creates the folder with all missing ancestors (mode 0777 before the mask) when its metadata cannot
// be had. A failure is IO_ERROR naming the folder that could not be made.
Status ensure_dir_exists(std::string_view dir);

}  // namespace lumadoc::security
