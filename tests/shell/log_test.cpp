// The log: record layout in UTC, minimum level, one file started afresh past 2 MiB.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "shell/log.hpp"
#include "testkit.hpp"

using lumadoc::shell::format_record;
using lumadoc::shell::Logger;
using lumadoc::shell::LogLevel;
using lumadoc::testkit::TempDir;

namespace {

uint64_t file_size(const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

TEST(LogFormat, DateTimeTargetAndLevelInBracketsThenTheMessage) {
    // 2026-01-02 03:04:05 UTC
    std::time_t t = 1767323045;
    EXPECT_EQ(format_record(t, "lumadoc_lib", LogLevel::Info, "Lumadoc 0.2.1 started"),
              "[2026-01-02][03:04:05][lumadoc_lib][INFO] Lumadoc 0.2.1 started");
    EXPECT_EQ(format_record(0, "Gtk", LogLevel::Warn, "x"), "[1970-01-01][00:00:00][Gtk][WARN] x");
    EXPECT_EQ(format_record(t, "t", LogLevel::Error, ""), "[2026-01-02][03:04:05][t][ERROR] ");
    // UTC whatever the local zone says.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(format_record(t, "t", LogLevel::Info, "m"), "[2026-01-02][03:04:05][t][INFO] m");
    unsetenv("TZ");
    tzset();
}

TEST(LogFile, InfoAndAboveAreWrittenDebugIsDropped) {
    TempDir dir;
    std::string path = dir.file("state/io.lumadoc.Lumadoc/Lumadoc.log");  // folder created on open
    Logger log;
    ASSERT_TRUE(log.open_file(path));
    log.write("a", LogLevel::Trace, "trace");
    log.write("a", LogLevel::Debug, "debug");
    log.write("a", LogLevel::Info, "info");
    log.write("a", LogLevel::Warn, "warn");
    log.write("a", LogLevel::Error, "error");
    std::string text = lumadoc::testkit::read_file(path);
    std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[a\]\[(INFO|WARN|ERROR)\] (info|warn|error)\n)");
    std::string rest = text;
    int n = 0;
    for (std::smatch m; std::regex_search(rest, m, line); rest = m.suffix()) ++n;
    EXPECT_EQ(n, 3) << text;
    EXPECT_EQ(text.find("debug"), std::string::npos);
    EXPECT_EQ(text.find("trace"), std::string::npos);
}

TEST(LogFile, AFilePastTwoMebibytesIsDeletedAndStartedAfresh) {
    TempDir dir;
    std::string path = dir.file("Lumadoc.log");
    const uint64_t max = 2 * 1024 * 1024;
    EXPECT_EQ(Logger::kDefaultMaxFileSize, max);

    // At the limit exactly: kept and appended to.
    lumadoc::testkit::write_file(path, std::string(max, 'x'));
    {
        Logger log;
        ASSERT_TRUE(log.open_file(path));
        log.write("t", LogLevel::Info, "kept");
    }
    EXPECT_GT(file_size(path), max);
    EXPECT_EQ(lumadoc::testkit::read_file(path).substr(0, 3), "xxx");

    // Past the limit at start-up: a fresh file holds only the new record.
    {
        Logger log;
        ASSERT_TRUE(log.open_file(path));
        log.write("t", LogLevel::Info, "fresh");
    }
    std::string text = lumadoc::testkit::read_file(path);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_NE(text.find("[t][INFO] fresh"), std::string::npos);

    // Growing past the limit while running: the next record starts a new file; one file only.
    {
        Logger log;
        ASSERT_TRUE(log.open_file(path, 1000));
        std::string msg(300, 'm');
        for (int i = 0; i < 10; ++i) log.write("t", LogLevel::Info, msg);
        EXPECT_LE(file_size(path), 1000u + 400u);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Lumadoc.log"});
}

// The log's fixed name is appended to, never written through: a link or a FIFO standing there is
// refused (a FIFO without a reader would hold the start-up for good), what it leads to is left as
// it was, and the records go to standard error instead.
TEST(LogFile, ALinkOrFifoAtTheNameIsRefusedAndRecordsGoToStandardError) {
    struct Case {
        const char* what;
        bool victim_exists;  // the link leads to an existing file (else to a name that is free)
        bool fifo;
    } cases[] = {
        {"a link to another file of the user", true, false},
        {"a dangling link", false, false},
        {"a FIFO", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("Lumadoc.log"), victim = dir.file("victim.txt");
        if (c.victim_exists) lumadoc::testkit::write_file(victim, "untouched");
        ASSERT_EQ(c.fifo ? mkfifo(path.c_str(), 0600) : symlink(victim.c_str(), path.c_str()), 0);
        Logger log;
        testing::internal::CaptureStderr();
        const bool opened = log.open_file(path);
        log.write("t", LogLevel::Info, "in place of the file");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened);
        EXPECT_NE(err.find("[t][INFO] in place of the file"), std::string::npos) << err;
        if (c.victim_exists) EXPECT_EQ(lumadoc::testkit::read_file(victim), "untouched");
        else EXPECT_FALSE(lumadoc::testkit::path_exists(victim));
        struct stat st{};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    }
}

// Starting afresh puts a new file in place of whatever stands at the name by then, a link
// included, instead of opening the name again.
TEST(LogFile, StartingAfreshNeverWritesThroughALinkPlantedSince) {
    TempDir dir;
    const std::string path = dir.file("Lumadoc.log"), victim = dir.file("victim.txt");
    lumadoc::testkit::write_file(victim, "untouched");
    Logger log;
    ASSERT_TRUE(log.open_file(path, 1000));
    ASSERT_EQ(symlink(victim.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(rename(dir.file("link").c_str(), path.c_str()), 0);
    for (int i = 0; i < 5; ++i) log.write("t", LogLevel::Info, std::string(300, 'm'));
    log.write("t", LogLevel::Info, "last");
    EXPECT_EQ(lumadoc::testkit::read_file(victim), "untouched");
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(lumadoc::testkit::read_file(path).find("[t][INFO] last"), std::string::npos);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Lumadoc.log", "victim.txt"}));
}

}  // namespace
