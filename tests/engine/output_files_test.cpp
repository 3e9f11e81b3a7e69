// What replacing a file keeps (its permission bits), and what a full disk is reported as.
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/inspect.hpp"
#include "pdf/merge_split.hpp"
#include "pdf/metadata_ops.hpp"
#include "pdf/security_ops.hpp"
#include "pdf/transform.hpp"
#include "security/atomic_io.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::TempDir;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the file-creation mask for the scope.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

struct Writer {
    const char* what;
    std::function<Status(const std::string& in, const std::string& out)> run;
    bool in_place;  // can write over its own input
    const char* target_name;
};

std::vector<Writer> writers() {
    pdf::EncryptPdfOptions lock{"pw", std::nullopt, true, true, true};
    return {
        {"compress", [](auto& in, auto& out) { return testkit::status_of(pdf::compress_pdf(in, out)); }, true, "out.pdf"},
        {"metadata edit",
         [](auto& in, auto& out) {
             pdf::MetadataEditInput fields;
             fields.title = "Private";
             return testkit::status_of(pdf::edit_metadata(in, fields, out));
         },
         true, "out.pdf"},
        {"encrypt", [lock](auto& in, auto& out) { return testkit::status_of(pdf::encrypt_pdf(in, lock, out)); }, true, "out.pdf"},
        {"decrypt",
         [lock](auto& in, auto& out) -> Status {
             // The input locked in place first, keeping its bits, then unlocked onto the target.
             LMD_TRY(testkit::status_of(pdf::encrypt_pdf(in, lock, in)));
             return testkit::status_of(pdf::decrypt_pdf(in, "pw", out));
         },
         true, "out.pdf"},
        {"text export", [](auto&, auto& out) { return security::write_file_atomic(out, "report"); }, false, "out.txt"},
        {"split chunk",
         [](auto& in, auto& out) {
             return testkit::status_of(pdf::split_pdf_to_dir(in, out.substr(0, out.rfind('/')), 1));
         },
         false, "split/src_p001.pdf"},
    };
}

}  // namespace

// A replaced regular file passes its permission bits on, so a private document stays private; a new
// file takes the creation mode filtered by the mask.
TEST(OutputFiles, ReplacedFilesKeepTheirPermissionBits) {
    TempDir dir;
    Umask mask(022);
    const std::string pdf = testkit::text_pdf({"private page"});
    ASSERT_EQ(::mkdir(dir.file("split").c_str(), 0755), 0);
    for (const Writer& w : writers()) {
        for (mode_t mode : {0600, 0640, 0444}) {
            for (bool in_place : {true, false}) {
                if (in_place && !w.in_place) continue;
                SCOPED_TRACE(fmt::format("{}, {:o}, {}", w.what, mode, in_place ? "in place" : "onto another file"));
                const std::string in = dir.file("src.pdf");
                const std::string target = in_place ? in : dir.file(w.target_name);
                ::unlink(in.c_str());
                testkit::write_file(in, pdf);
                if (!in_place) testkit::write_file(target, "old");
                ASSERT_EQ(::chmod(target.c_str(), mode), 0);
                auto r = w.run(in, target);
                ASSERT_TRUE(r) << r.error().display();
                EXPECT_NE(testkit::read_file(target), "old");
                EXPECT_EQ(mode_of(target), mode);
                ::unlink(target.c_str());
            }
        }
        SCOPED_TRACE(std::string(w.what) + ", new file");
        Umask narrow(027);
        const std::string in = dir.file("src.pdf");
        ::unlink(in.c_str());
        testkit::write_file(in, pdf);
        auto r = w.run(in, dir.file(w.target_name));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(mode_of(dir.file(w.target_name)), 0640u);
        ::unlink(dir.file(w.target_name).c_str());
    }
}

namespace {

// Runs `body` in a child process that sees a full 64 KiB file system at `mount_point`, in a mount
// namespace of its own (so nothing stays mounted, whatever happens). Returns what the body wrote to
// its descriptor, or "skip: ..." when no such file system can be had here.
std::string on_full_file_system(const std::string& mount_point, const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "skip: no pipe";
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child < 0) return "skip: no fork";
    if (child == 0) {
        ::close(pipe_fds[0]);
        auto reply = [&](const std::string& text) {
            (void)!::write(pipe_fds[1], text.data(), text.size());
            ::_exit(0);
        };
        auto write_text = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY);
            const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return ok;
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without the right to mount, a user namespace of our own may still give it.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) reply("skip: no mount namespace can be made here");
            write_text("/proc/self/setgroups", "deny");
            if (!write_text("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
                !write_text("/proc/self/gid_map", fmt::format("0 {} 1", gid)))
                reply("skip: no user namespace mapping");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) reply("skip: mounts cannot be made private");
        if (::mount("lumadoc-test", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            reply("skip: no tmpfs can be mounted here");
        reply(body());
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "child ended abnormally";
    return out;
}

// Fills the file system holding `path` until it refuses another byte.
void fill(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

}  // namespace

// A full disk is the disk's fault: IO_ERROR naming the output with the system's text, also where
// the library's writer meets it; the target is untouched and no temporary file stays.
TEST(OutputFiles, FullFileSystemIsAnIoError) {
    TempDir dir;
    std::vector<std::string> texts(400, "Page text that takes some room on the disk");
    testkit::write_file(dir.file("big.pdf"), testkit::text_pdf(texts));
    ASSERT_EQ(::mkdir(dir.file("full").c_str(), 0755), 0);
    const std::string full = dir.file("full");
    const std::string report = on_full_file_system(full, [&]() -> std::string {
        testkit::write_file(full + "/old.pdf", "old");
        ::mkdir((full + "/split").c_str(), 0755);
        fill(full + "/filler");
        auto doc = pdf::load_pdf_doc(dir.file("big.pdf"));
        if (!doc) return "cannot load";
        std::vector<std::pair<std::string, Status>> results;
        results.emplace_back("document", security::save_pdf_atomic(doc->qpdf(), full + "/old.pdf"));
        results.emplace_back("compress", testkit::status_of(pdf::compress_pdf(dir.file("big.pdf"), full + "/old.pdf")));
        results.emplace_back("split", testkit::status_of(pdf::split_pdf_to_dir(dir.file("big.pdf"), full + "/split", 200)));
        results.emplace_back("bytes", security::write_file_atomic(full + "/old.pdf", std::string(100000, 'x')));
        std::string out;
        for (const auto& [what, r] : results)
            out += what + ": " + (r ? std::string("written") : std::string(r.error().code()) + " " + r.error().display()) + "\n";
        out += "old.pdf: " + testkit::read_file(full + "/old.pdf") + "\n";
        for (const std::string& name : testkit::entries_of(full)) out += "entry " + name + "\n";
        for (const std::string& name : testkit::entries_of(full + "/split")) out += "entry split/" + name + "\n";
        return out;
    });
    if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
    auto no_space = [](const std::string& path) {
        return "IO_ERROR I/O error: " + path + ": No space left on device (os error 28)";
    };
    const std::string old_pdf = no_space(full + "/old.pdf");
    EXPECT_EQ(report, "document: " + old_pdf + "\ncompress: " + old_pdf + "\nsplit: " +
                          no_space(full + "/split/big_p001-200.pdf") + "\nbytes: " + old_pdf +
                          "\nold.pdf: old\nentry filler\nentry old.pdf\nentry split\n");
}
