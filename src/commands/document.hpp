// Opening, reading, searching, exporting and discarding documents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/road.hpp"

namespace lumadoc::commands {

inline constexpr uint64_t kPdfBytesLimit = 512ull * 1024 * 1024;

using CommandList = std::vector<std::pair<std::string_view, Plan (*)(const Call&)>>;
const CommandList& document_commands();

// The whole file, refused past the limit and past what this process can hold (check_holdable).
// Reads no more than the size it took, so a file that grew after that is refused too, without
// reading all of it.
Result<std::string> read_pdf_bytes_checked(std::string_view path, uint64_t limit);

// Reads at most limit + 1 bytes of the file; more than limit bytes is nullopt (with the
// count read so far in *seen when given).
Result<std::optional<std::string>> read_file_bounded(std::string_view path, uint64_t limit, uint64_t* seen = nullptr);

}  // namespace lumadoc::commands
