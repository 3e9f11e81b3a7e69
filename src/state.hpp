// The application's only long-lived state: the settings store and the first launch's paths.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"

namespace lumadoc {

class AppState {
public:
    AppState(std::optional<std::string> data_folder, std::vector<std::string> launch_paths);

    SettingsStore& settings() { return settings_; }
    const SettingsStore& settings() const { return settings_; }
    // The whole list, once; later calls answer an empty list.
    std::vector<std::string> take_launch_paths();

private:
    SettingsStore settings_;
    std::mutex launch_mutex_;
    std::vector<std::string> launch_paths_;
};

// PDF paths from a command line whose first element is the program.
std::vector<std::string> parse_cli_pdf_paths(const std::vector<std::string>& args);

inline constexpr const char* kDistributionChannel = "direct";
std::string get_distribution_channel();

}  // namespace lumadoc
