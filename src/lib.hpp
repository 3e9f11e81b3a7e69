// The application's top level: start-up, run events and second launches.
#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace lumadoc {

// The process entry's only call; never returns.
[[noreturn]] void run(int argc, char** argv);

// SIGPIPE and SIGXFSZ ignored, so that such writes fail with an error instead; run calls it first.
void ignore_write_signals();

void on_setup(shell::Shell& app);
void on_run_event(shell::Shell& app, const shell::RunEvent& event);
void on_second_instance(shell::Shell& app, std::vector<std::string> args, std::string cwd);
void focus_main_window(shell::Shell& app);

// The local paths of the file URLs among urls (host empty or "localhost"), in order.
std::vector<std::string> opened_urls_to_paths(const std::vector<std::string>& urls);

// A second launch's arguments with relative paths made absolute against its working directory
// (the program name, options and absolute paths stay as they are).
std::vector<std::string> resolve_forwarded_args(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace lumadoc
