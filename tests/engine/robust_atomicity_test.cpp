// Replacing an output must never leave a partial file, whatever happens to the writer.
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "security/atomic_io.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using lumadoc::testkit::TempDir;

namespace {

// At 2 MiB a write takes long enough for a kill to land in the middle of it.
constexpr size_t kSize = 2 * 1024 * 1024;

// The size test must come first, since content[0] is read only when the file isn't empty. A file
// mixing both letters fails the search for a differing byte.
bool whole_version(const std::string& content) {
    if (content.size() != kSize) return false;
    return content.find_first_not_of(content[0]) == std::string::npos && (content[0] == 'A' || content[0] == 'B');
}

}  // namespace

TEST(Atomicity, KilledWriterLeavesOldOrNewFileWhole) {
    TempDir dir;
    std::string target = dir.file("out.bin");
    testkit::write_file(target, std::string(kSize, 'A'));
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string a(kSize, 'A'), b(kSize, 'B');
            // The loop has no exit, so the child never returns into the test framework it
            // inherited through fork; only SIGKILL ends it.
            for (int i = 0;; ++i) (void)security::write_file_atomic(target, i % 2 ? a : b);
        }
        usleep(std::uniform_int_distribution<useconds_t>(1000, 60000)(rng));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting ensures the writer is gone before the target is read, and reaps the child.
        waitpid(child, &status, 0);
        EXPECT_TRUE(whole_version(testkit::read_file(target))) << "round " << round;
    }
}

TEST(Atomicity, ReadOnlyFolderIsIoErrorAndTargetUntouched) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir dir;
    std::string sub = dir.file("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    testkit::write_file(sub + "/out.txt", "old");
    // Mode 0555 forbids new entries in the folder, but the existing file stays writable, so an
    // overwrite in place would succeed and be caught here.
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    auto r = security::write_file_atomic(sub + "/out.txt", "new");
    // Restored before the assertions, because a failed ASSERT returns at once and the folder's
    // contents could then not be removed.
    chmod(sub.c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IO_ERROR");
    EXPECT_EQ(testkit::read_file(sub + "/out.txt"), "old");
}
