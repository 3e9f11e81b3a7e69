// What the web view may show, which IPC requests reach the back end, and saved names' extensions.
#include <gtest/gtest.h>

#include "shell/rules.hpp"

using namespace lumadoc::shell;

namespace {

TEST(Navigation, TheViewNeverLeavesOurOrigin) {
    struct Case {
        const char* uri;
        bool ok;
    } cases[] = {
        {"lumadoc://localhost/", true},
        {"lumadoc://localhost/index.html", true},
        {"lumadoc://localhost/settings?x#y", true},
        {"blob:lumadoc://localhost/7c1e-42", true},
        {"about:blank", false},
        {"about:srcdoc", false},
        {"lumadoc://localhost.evil/", false},
        {"lumadoc://other/", false},
        {"lumadoc://localhost", false},
        {"https://example.com/", false},
        {"http://localhost/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>1</script>", false},
        {"blob:https://example.com/1", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.ok) << c.uri;
}

// The arguments are whether the request came from our view, the page it shows and the request's
// origin. All must agree, except that an empty origin is accepted when the page is ours. The text
// "null" is not empty and is refused.
TEST(Ipc, OnlyOurViewShowingOurPageReachesTheBackEnd) {
    EXPECT_TRUE(ipc_request_trusted(true, "lumadoc://localhost/index.html", "lumadoc://localhost"));
    EXPECT_TRUE(ipc_request_trusted(true, "lumadoc://localhost/", ""));
    EXPECT_FALSE(ipc_request_trusted(false, "lumadoc://localhost/", "lumadoc://localhost"));      // another view
    EXPECT_FALSE(ipc_request_trusted(true, "https://example.com/", "lumadoc://localhost"));       // page elsewhere
    EXPECT_FALSE(ipc_request_trusted(true, "lumadoc://localhost/", "https://example.com"));       // foreign origin
    EXPECT_FALSE(ipc_request_trusted(true, "lumadoc://localhost/", "null"));                     // opaque origin
    EXPECT_FALSE(ipc_request_trusted(true, "", ""));
}

// A dot marks an extension only with characters on both sides of it within the last segment. So
// ".hidden" still gains ".md", and "trailing." gets "txt" after its own dot, not a second one. The
// filters "*" and "" add nothing.
TEST(SaveDialog, ANameWithoutExtensionGetsTheFiltersOne) {
    struct Case {
        const char* path;
        const char* ext;
        const char* want;
    } cases[] = {
        {"/home/u/report", "pdf", "/home/u/report.pdf"},
        {"/home/u/report.pdf", "pdf", "/home/u/report.pdf"},
        {"/home/u/report.PDF", "pdf", "/home/u/report.PDF"},
        {"/home/u/notes.txt", "pdf", "/home/u/notes.txt"},   // the user's own extension stays
        {"/home/u/.hidden", "md", "/home/u/.hidden.md"},
        {"/home/u/trailing.", "txt", "/home/u/trailing.txt"},
        {"/home/u.d/report", "pdf", "/home/u.d/report.pdf"},  // a dot in a folder is no extension
        {"/home/u/report", "*", "/home/u/report"},
        {"/home/u/report", "", "/home/u/report"},
    };
    for (const auto& c : cases) EXPECT_EQ(save_path_with_extension(c.path, c.ext), c.want) << c.path;
}

}  // namespace
