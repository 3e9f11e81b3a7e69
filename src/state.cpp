#include "state.hpp"

#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc {

AppState::AppState(std::optional<std::string> data_folder, std::vector<std::string> launch_paths)
    : settings_(SettingsStore::load(std::move(data_folder))), launch_paths_(std::move(launch_paths)) {}

std::vector<std::string> AppState::take_launch_paths() {
    std::lock_guard lock(launch_mutex_);
    std::vector<std::string> out;
    out.swap(launch_paths_);
    return out;
}

std::vector<std::string> parse_cli_pdf_paths(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (size_t i = 1; i < args.size(); ++i) {
        // An argument that is not valid text is never a launch path.
        if (!is_valid_utf8(args[i])) continue;
        std::string_view t = trim_unicode(args[i]);
        if (t.empty() || t.front() == '-' || t.find('\0') != std::string_view::npos) continue;
        // Suffix first: arguments that cannot qualify never touch the disk.
        if (!ends_with_ascii_ci(t, ".pdf")) continue;
        // The commands' own check: an existing regular file, and one named with white space at its
        // ends ("doc.pdf ") is that file, never its trimmed namesake.
        auto path = security::validate_input_file(args[i]);
        if (path) kept.push_back(std::move(path).value());
    }
    return kept;
}

std::string get_distribution_channel() { return kDistributionChannel; }

}  // namespace lumadoc
