// Metadata, passwords, comparison, stamps, and the page's own small file work.
#pragma once

#include "commands/document.hpp"

namespace lumadoc::commands {

inline constexpr uint64_t kImagePreviewLimit = 25ull * 1024 * 1024;
inline constexpr uint64_t kRenderedImageMaxBytes = 64ull * 1024 * 1024;
inline constexpr size_t kRenderedImageNameMax = 180;

const CommandList& advanced_commands();

// Writes a page image the page rendered into the checked folder; answers the written path.
Result<std::string> write_rendered_page_image(std::string_view folder, std::string_view file_name,
                                              const ByteList& bytes);

}  // namespace lumadoc::commands
