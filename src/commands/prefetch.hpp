// Work for the first launch path, begun by the set-up step while the window and its page are
// still loading: the inspection and, at a lower priority, the text. The
// first command that asks for either takes it over, once, when the file is still the one that
// was read; any other request does its own work as always. Nothing is kept after that.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "commands/host.hpp"
#include "pdf/types.hpp"
#include "error.hpp"

namespace lumadoc::commands {

// checked_path: the path as check_input gives it for the page's later request.
void prefetch_launch_document(const std::shared_ptr<Executor>& executor, const std::string& checked_path);

// The prefetched answer for checked_path, waiting for it if it is still being worked out;
// nullopt when there is none for this path or the file changed since. Either way the
// prefetched answer is gone afterwards.
std::optional<Result<pdf::PdfDocumentInfo>> take_prefetched_inspection(const std::string& checked_path);
std::optional<Result<pdf::PdfTextResult>> take_prefetched_text(const std::string& checked_path);

}  // namespace lumadoc::commands
