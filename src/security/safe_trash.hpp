// Moves files to the desktop's Trash (freedesktop Trash through GIO); never deletes instead.
#pragma once

#include <string>
#include <vector>

#include "error.hpp"

namespace lumadoc::security {

// Answers the paths that existed and were moved, in the given order. A path still in place after
// the Trash has answered fails the whole call.
Result<std::vector<std::string>> move_files_to_trash(const std::vector<std::string>& paths);

}  // namespace lumadoc::security
