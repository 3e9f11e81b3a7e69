// The application with an observer that writes what the shell does to the file named by
// LUMADOC_PROBE_OUT, one line per event; with LUMADOC_PROBE_CLOCK set, each line starts with
// "@<milliseconds since the epoch> " so that a benchmark can place it in time. A test tool only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lib.hpp"
#include "shell/app.hpp"

int main(int argc, char** argv) {
    const char* out = std::getenv("LUMADOC_PROBE_OUT");
    if (out) {
        static std::FILE* f = std::fopen(out, "a");
        static std::mutex m;
        static const bool clock = std::getenv("LUMADOC_PROBE_CLOCK") != nullptr;
        auto observer = [](std::string_view what, std::string_view detail) {
            if (!f) return;
            std::string line;
            if (clock) {
                using namespace std::chrono;
                auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
                line = '@' + std::to_string(us / 1000) + '.' + std::to_string(us % 1000 / 100) + ' ';
            }
            line += what;
            line += ' ';
            for (char c : detail) line += (c == '\n' || c == '\r') ? ' ' : c;
            line += '\n';
            std::lock_guard lock(m);
            std::fwrite(line.data(), 1, line.size(), f);
            std::fflush(f);
        };
        observer("main", "");
        lumadoc::shell::set_shell_observer(observer);
    }
    if (const char* script = std::getenv("LUMADOC_PROBE_SCRIPT")) {
        lumadoc::shell::set_test_page_script(script);
        unsetenv("LUMADOC_PROBE_SCRIPT");  // once: a restarted process runs without it
    }
    lumadoc::run(argc, argv);
}
