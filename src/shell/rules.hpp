// Small decisions of the shell, kept apart from GTK so that they can be tested headless.
#pragma once

#include <string>
#include <string_view>

namespace lumadoc::shell {

// Whether a frame of the web view may go to this URI: our own origin, and blob: documents that
// our pages made (for frames inside the page: the main frame is held to our own pages when the
// response comes, since a navigation does not tell which frame it is for). about:blank is
// refused for the same reason: in the main frame it would leave the page without IPC.
// Everything else is refused; links may go to the opener.
bool navigation_allowed(std::string_view uri);

// Whether an IPC request may reach the back end: it comes from our own web view, which shows
// our own origin, and any Origin header it carries is ours.
bool ipc_request_trusted(bool from_our_view, std::string_view shown_uri, std::string_view origin_header);

// A saved file name the user typed without an extension gets the filter's one ("report" ->
// "report.pdf"); names with an extension, and the "*" filter, stay as they are.
std::string save_path_with_extension(const std::string& path, const std::string& extension);

}  // namespace lumadoc::shell
