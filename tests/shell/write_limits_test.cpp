// A write past the process's file-size limit (ulimit -f) fails with EFBIG instead of ending the
// process, and leaves no temporary file. Each write runs in a child process with the signal's
// default disposition, as the program starts with, and the set-up the program's entry makes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>

#include "lib.hpp"
#include "pdf/merge_split.hpp"
#include "pdf/inspect.hpp"
#include "security/atomic_io.hpp"
#include "testkit.hpp"

namespace {

using lumadoc::Status;
using lumadoc::testkit::TempDir;

struct ChildOutcome {
    bool exited = false;  // false: ended by a signal
    std::string report;   // "code|display text" of the write's failure, or "ok"
};

// Runs write in a child under a file-size limit of `limit` bytes.
template <typename Write>
ChildOutcome run_limited(uint64_t limit, Write write) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::signal(SIGXFSZ, SIG_DFL);
        lumadoc::ignore_write_signals();
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(3);
        Status s = write();
        std::string report = s ? "ok" : std::string(s.error().code()) + "|" + s.error().display();
        (void)!::write(fds[1], report.data(), report.size());
        _exit(0);
    }
    close(fds[1]);
    ChildOutcome out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

bool holds_temp_file(const TempDir& dir, const std::string& sub = "") {
    for (const auto& name : lumadoc::testkit::entries_of(sub.empty() ? dir.path() : dir.file(sub)))
        if (name.find(".lumadoc-") != std::string::npos) return true;
    return false;
}

TEST(WriteLimits, AWritePastTheFileSizeLimitFailsAndTheProcessLives) {
    constexpr uint64_t kLimit = 16 * 1024;
    TempDir dir;
    lumadoc::testkit::write_file(dir.file("old.txt"), "the old content");
    std::vector<std::string> pages(120, "a page with some words on it to fill the file");
    lumadoc::testkit::write_file(dir.file("in.pdf"), lumadoc::testkit::text_pdf(pages));
    const std::string big(256 * 1024, 'x');
    struct Case {
        const char* writer;
        std::function<Status()> write;
        std::string target;  // named in the error
    } cases[] = {
        {"bytes to a new file", [&] { return lumadoc::security::write_file_atomic(dir.file("new.txt"), big); },
         dir.file("new.txt")},
        {"bytes over a file", [&] { return lumadoc::security::write_file_atomic(dir.file("old.txt"), big); },
         dir.file("old.txt")},
        {"a PDF", [&]() -> Status {
             auto doc = lumadoc::pdf::load_pdf_doc(dir.file("in.pdf"));
             if (!doc) return lumadoc::unexpected(doc.error());
             return lumadoc::security::save_pdf_atomic(doc->qpdf(), dir.file("out.pdf"));
         }, dir.file("out.pdf")},
        {"a split's batch", [&]() -> Status {
             auto r = lumadoc::pdf::split_pdf_to_dir(dir.file("in.pdf"), dir.file("chunks"), 60);
             if (!r) return lumadoc::unexpected(r.error());
             return lumadoc::Unit{};
         }, dir.file("chunks/in_p001-060.pdf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        ChildOutcome out = run_limited(kLimit, c.write);
        ASSERT_TRUE(out.exited) << "the write ended the process";
        EXPECT_EQ(out.report, "IO_ERROR|I/O error: " + c.target + ": " + std::string(strerror(EFBIG)) + " (os error " +
                                  std::to_string(EFBIG) + ")");
        EXPECT_FALSE(holds_temp_file(dir));
    }
    EXPECT_FALSE(lumadoc::testkit::path_exists(dir.file("new.txt")));
    EXPECT_EQ(lumadoc::testkit::read_file(dir.file("old.txt")), "the old content");
    EXPECT_FALSE(lumadoc::testkit::path_exists(dir.file("out.pdf")));
    EXPECT_FALSE(holds_temp_file(dir, "chunks"));
}

}  // namespace
