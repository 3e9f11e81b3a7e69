// The Trash through the command: a path is reported moved only when it is gone from its place.
// Each case runs in a fresh harness process, because GLib reads HOME and XDG_DATA_HOME once.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness_client.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
using testkit::TempDir;
using testkit::ordered_json;

TEST(TrashCommand, MovedOnlyWhenGoneFromItsPlace) {
    struct Case {
        const char* name;
        const char* home;       // under the test folder
        const char* data_home;  // under the test folder
        std::vector<std::string> paths;
        bool moved;
    } cases[] = {
        {"a home folder that does not exist", "no-home", "no-home/.local/share", {"a.pdf"}, false},
        {"a home folder that does not exist, data folder present", "no-home", "data", {"a.pdf", "b.pdf"}, false},
        {"a path given twice", "home", "home/.local/share", {"a.pdf", "a.pdf", "b.pdf"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        ::mkdir(d.file("home").c_str(), 0700);
        ::mkdir(d.file("data").c_str(), 0700);
        testkit::write_file(d.file("a.pdf"), "a");
        testkit::write_file(d.file("b.pdf"), "b");
        Harness h({}, {{"HOME", d.file(c.home)}, {"XDG_DATA_HOME", d.file(c.data_home)}});
        ordered_json paths = ordered_json::array();
        for (const auto& p : c.paths) paths.push_back(d.file(p));
        auto r = h.call("trash_pdf_files", {{"paths", paths}});
        if (c.moved) {
            ASSERT_EQ(r["kind"], "json") << r.dump();
            EXPECT_EQ(r["value"], paths);
            EXPECT_EQ(testkit::read_file(d.file(std::string(c.data_home) + "/Trash/files/a.pdf")), "a");
        } else {
            ASSERT_EQ(r["kind"], "reject") << r.dump();
            EXPECT_EQ(r["value"]["code"], "TRASH_FAILED");
            const std::string message = r["value"]["message"];
            EXPECT_EQ(message.rfind("Failed to move file to OS recycle bin: Error during a `trash` operation: ", 0), 0u)
                << message;
            EXPECT_NE(message.find(strerror(ENOENT)), std::string::npos) << message;
        }
        for (const char* name : {"a.pdf", "b.pdf"}) EXPECT_EQ(testkit::path_exists(d.file(name)), !c.moved) << name;
    }
}
