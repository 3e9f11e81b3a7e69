#include "commands/operations.hpp"

namespace lumadoc::commands {

const CommandList& operation_commands() {
    static const CommandList list = {};
    return list;
}

}  // namespace lumadoc::commands
