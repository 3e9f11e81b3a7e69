// Start-up helpers without a display: file URLs to paths, a second launch's relative paths,
// the permission tables and the opener's scope, numbers after the toolkit sets the locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "lib.hpp"
#include "shell/acl.hpp"
#include "state.hpp"
#include "testkit.hpp"

using lumadoc::opened_urls_to_paths;
using lumadoc::resolve_forwarded_args;
using lumadoc::testkit::TempDir;

namespace {

TEST(OpenedUrls, FileUrlsOfThisMachineBecomePathsInOrder) {
    std::vector<std::string> urls = {
        "file:///tmp/My%20Report.pdf",             // escaped space
        "file://localhost/srv/a.pdf",               // the reserved local host name
        "file://LOCALHOST/srv/b.pdf",               // host compared without case
        "file://otherhost/share/c.pdf",             // another machine: dropped
        "file:///tmp/notes.txt",                    // no extension test
        "https:///weird/path",                      // scheme not examined
        "https://example.com/x.pdf",                // a host: dropped
        "mailto:someone@example.com",               // no path starting with "/"
        "file:///tmp/%E4%B8%AD%E6%96%87.pdf",       // UTF-8 escapes
        "file:///tmp/bad%FF.pdf",                   // not UTF-8: replaced
        "file:///tmp/q.pdf?x=1#frag",               // query and fragment are not the path
        "not a url",
    };
    std::vector<std::string> want = {
        "/tmp/My Report.pdf", "/srv/a.pdf", "/srv/b.pdf", "/tmp/notes.txt", "/weird/path",
        "/tmp/中文.pdf",      "/tmp/bad\xEF\xBF\xBD.pdf", "/tmp/q.pdf",
    };
    EXPECT_EQ(opened_urls_to_paths(urls), want);
    EXPECT_TRUE(opened_urls_to_paths({"file://host.example/x.pdf"}).empty());
}

TEST(SecondLaunch, RelativePathsAreResolvedAgainstTheForwardedDirectory) {
    TempDir there, here;
    lumadoc::testkit::write_file(there.file("doc.pdf"), "%PDF-1.4\n");
    lumadoc::testkit::write_file(here.file("doc.pdf"), "%PDF-1.4\n");
    std::vector<std::string> args = {"lumadoc", "doc.pdf", "  doc.pdf ", "-x.pdf", there.file("doc.pdf"), "x.txt"};
    auto resolved = resolve_forwarded_args(args, there.path());
    EXPECT_EQ(resolved[0], "lumadoc");  // the program is never touched
    EXPECT_EQ(resolved[1], there.file("doc.pdf"));
    EXPECT_EQ(resolved[2], there.file("doc.pdf"));
    EXPECT_EQ(resolved[3], "-x.pdf");
    EXPECT_EQ(resolved[4], there.file("doc.pdf"));
    // The command-line rule then keeps the second launch's file, not a same-named one of ours.
    std::string cwd_before = std::filesystem::current_path();
    std::filesystem::current_path(here.path());
    auto paths = lumadoc::parse_cli_pdf_paths(resolved);
    std::filesystem::current_path(cwd_before);
    EXPECT_EQ(paths, (std::vector<std::string>{there.file("doc.pdf"), there.file("doc.pdf"), there.file("doc.pdf")}));
    // Without a forwarded directory the arguments stay as given.
    EXPECT_EQ(resolve_forwarded_args(args, ""), args);
}

TEST(Permissions, ShellCommandsNeedAGrantAndTheUpdaterComesAtRunTime) {
    auto cfg = lumadoc::config::build_app_config({});
    lumadoc::shell::Acl acl(cfg.capabilities);
    struct Case {
        const char* command;
        bool before, after;
    } cases[] = {
        {"plugin:dialog|open", true, true},
        {"plugin:dialog|save", true, true},
        {"plugin:dialog|message", true, true},
        {"plugin:opener|open_url", true, true},
        {"plugin:opener|reveal_item_in_dir", true, true},
        {"plugin:updater|check", false, true},
        {"plugin:updater|download_and_install", false, true},
        {"plugin:process|restart", false, true},
        {"plugin:process|exit", false, true},
        {"plugin:log|log", false, false},       // the page never writes log records
        {"plugin:fs|read_file", false, false},  // no such service at all
        {"plugin:dialog|OPEN", false, false},   // exact names only
    };
    for (const auto& c : cases) EXPECT_EQ(acl.allowed("main", c.command), c.before) << c.command;
    EXPECT_FALSE(acl.allowed("other", "plugin:dialog|open"));
    EXPECT_FALSE(acl.allowed("main", "plugin:dialog|open", /*local=*/false));

    ASSERT_TRUE(acl.add_capability({"direct-updater", {"main"}, true, {"updater:default", "process:default"}}));
    for (const auto& c : cases) EXPECT_EQ(acl.allowed("main", c.command), c.after) << c.command;
    // A set naming an unknown permission adds nothing.
    EXPECT_FALSE(acl.add_capability({"bad", {"main"}, true, {"fs:default", "log:default"}}));
    EXPECT_FALSE(acl.allowed("main", "plugin:log|log"));

    EXPECT_EQ(lumadoc::shell::not_allowed_message("plugin:log|log"), "Command plugin:log|log not allowed by ACL");
    EXPECT_EQ(lumadoc::shell::not_found_message("x"), "Command x not found");
}

TEST(Opener, OnlyMailtoTelHttpAndHttpsLeaveTheApplication) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://example.com/help", true}, {"HTTP://example.com", true},   {"mailto:a@example.com", true},
        {"tel:+123456", true},              {"file:///etc/passwd", false},  {"javascript:alert(1)", false},
        {"lumadoc://localhost/", false},    {"ftp://example.com", false},   {"https:", false},
        {"http:/relative", false},          {"", false},                    {"smb://host/share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lumadoc::shell::opener_url_allowed(c.url), c.ok) << c.url;
}

TEST(Locale, NumbersStayWithADecimalPointAfterTheToolkitSetsTheUserLocale) {
    // A locale with a decimal comma, generated for the test when the system has none.
    TempDir dir;
    std::string loc;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            loc = name;
            break;
        }
    }
    if (loc.empty()) {
        auto r = lumadoc::testkit::run_command("localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " 2>&1");
        if (r.status != 0) GTEST_SKIP() << "cannot make a test locale: " << r.output;
        setenv("LOCPATH", dir.path().c_str(), 1);
        ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
        loc = "de_DE.UTF-8";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", 0.88);
    ASSERT_STREQ(buf, "0,88") << "the test locale should use a decimal comma";
    lumadoc::shell::keep_numeric_locale_c();
    std::snprintf(buf, sizeof buf, "%.2f", 0.88);
    EXPECT_STREQ(buf, "0.88");
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

}  // namespace
