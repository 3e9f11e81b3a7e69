// The four commands that answer at once, on the main thread.
#pragma once

#include "commands/road.hpp"

namespace lumadoc::commands {

Reply get_settings(const Call& call);
Reply save_settings(const Call& call);
Reply take_launch_paths(const Call& call);
Reply get_distribution_channel(const Call& call);

}  // namespace lumadoc::commands
