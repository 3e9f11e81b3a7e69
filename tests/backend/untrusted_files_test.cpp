// Files that are not what they seem: a settings file that is a FIFO, a device, huge or marked
// with a byte-order mark; inputs that stat as empty and never end; a reply too large to deliver.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "harness_client.hpp"
#include "pdf/inspect.hpp"
#include "settings.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
using testkit::ordered_json;
using testkit::TempDir;

namespace {

const char kDarkSettings[] = R"({"theme":"dark"})";

ordered_json settings_json(const AppSettings& s) { return ordered_json::parse(to_json(s).dump()); }

}  // namespace

// Start-up reads the settings file on the main thread: only a small regular file is read, and
// anything else gives the defaults at once.
TEST(SettingsFile, OnlyASmallRegularFileIsRead) {
    AppSettings dark;
    dark.theme = AppTheme::Dark;
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        AppSettings expected;
    } cases[] = {
        {"a plain file", [](const std::string& p) { testkit::write_file(p, kDarkSettings); }, dark},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, AppSettings{}},
        {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         AppSettings{}},
        {"100 MiB of valid JSON",
         [](const std::string& p) { testkit::write_file(p, kDarkSettings + std::string(100 << 20, ' ')); },
         AppSettings{}},
        {"a byte-order mark before the JSON",
         [](const std::string& p) { testkit::write_file(p, "\xEF\xBB\xBF" + std::string(kDarkSettings)); },
         AppSettings{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string file = d.file("settings.json");
        c.make(file);
        Harness h({"--data-dir", d.path()});
        h.send({{"id", 1}, {"cmd", "get_settings"}, {"args", ordered_json::object()}});
        ordered_json r = h.next(10000);
        EXPECT_EQ(r["value"], settings_json(c.expected));
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0) << "the file was replaced";
    }
}

// /proc files stat as empty regular files: /proc/self/pagemap reads on for hundreds of
// gigabytes, /proc/self/status yields a page of text. A read stops one byte past the size the
// file gave, for the digest and for every load, and the file is refused at once.
TEST(ProcFiles, AreRefusedAtTheSizeTheyReported) {
    TempDir d;
    const std::string endless = d.file("endless.pdf"), status = d.file("status.pdf");
    ASSERT_EQ(symlink("/proc/self/pagemap", endless.c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/status", status.c_str()), 0);
    // pagemap refuses a read of one byte itself; status shows our own reason.
    const std::string why = "more than the 0 bytes its size says";

    for (const auto& path : {endless, status}) {
        auto digest = pdf::compute_sha256(path);
        ASSERT_FALSE(digest) << path;
        EXPECT_EQ(digest.error().code(), "IO_ERROR");
    }
    EXPECT_NE(pdf::compute_sha256(status).error().detail().find(why), std::string::npos);

    Harness h;
    struct Case {
        const char* cmd;
        ordered_json args;
        const char* code;  // a read refused is IO_ERROR for inspection and loading alike
    } cases[] = {
        {"inspect_pdf_document", {{"path", "$F"}}, "IO_ERROR"},
        {"extract_pdf_text", {{"path", "$F"}}, "IO_ERROR"},
        {"compress_pdf_document", {{"inputPath", "$F"}, {"outputPath", d.file("out/c.pdf")}}, "IO_ERROR"},
        {"merge_pdf_files", {{"inputPaths", {"$F", "$F"}}, {"outputPath", d.file("out/m.pdf")}}, "IO_ERROR"},
    };
    int id = 1;
    for (const auto& path : {endless, status}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.cmd) + " " + path);
            std::string args = c.args.dump();
            for (size_t at; (at = args.find("$F")) != std::string::npos;) args.replace(at, 2, path);
            h.send({{"id", id}, {"cmd", c.cmd}, {"args", ordered_json::parse(args)}});
            ordered_json r = h.next(20000);
            ASSERT_EQ(r["id"], id++);
            ASSERT_EQ(r["kind"], "reject") << r.dump();
            EXPECT_EQ(r["value"]["code"], c.code);
            if (path == status)
                EXPECT_NE(r["value"]["message"].get<std::string>().find(why), std::string::npos) << r.dump();
        }
    }
    EXPECT_EQ(d.entries(), std::vector<std::string>({"endless.pdf", "out", "status.pdf"}));
}

// The harness answers every request, also when it cannot encode the reply: here a 256 MiB raw
// reply under a memory limit that holds the bytes but not their Base64 text.
TEST(HarnessReplies, AReplyThatCannotBeDeliveredBecomesAnError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a memory limit does not leave room for the sanitizer's shadow memory";
#endif
    TempDir d;
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("big.pdf"), 256ull << 20));
    Harness h({}, {{"MALLOC_ARENA_MAX", "1"}}, 768ull << 20);
    h.send({{"id", 1}, {"cmd", "read_pdf_bytes"}, {"args", {{"path", d.file("big.pdf")}}}});
    ordered_json r = h.next(20000);
    EXPECT_EQ(r["id"], 1);
    EXPECT_EQ(r["kind"], "reject");
    EXPECT_EQ(r["value"].get<std::string>().rfind("harness: the reply could not be delivered: ", 0), 0u) << r.dump();
    // ...and it goes on answering.
    EXPECT_EQ(h.call("get_distribution_channel", ordered_json::object())["value"], "direct");
}
