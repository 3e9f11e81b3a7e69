// Commands that turn documents or images into new files.
#pragma once

#include "commands/document.hpp"

namespace lumadoc::commands {

const CommandList& operation_commands();

}  // namespace lumadoc::commands
