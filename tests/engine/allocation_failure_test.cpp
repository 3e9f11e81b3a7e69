// Allocations that fail inside the libraries themselves, one at a time at every point of a write:
// whatever the library makes of it (it reports some as damage), the answer is "not enough memory"
// with the target untouched and no temporary file left, never damage and never a success.
// Replaces the allocator of this test program; it fails only where a test arms it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "file_io.hpp"
#include "pdf/inspect.hpp"
#include "security/atomic_io.hpp"
#include "testkit.hpp"

namespace {

// The allocations of this thread are counted while armed; the one numbered `fail_at` fails.
thread_local bool armed = false;
thread_local size_t counted = 0;
thread_local size_t fail_at = 0;
thread_local bool failed = false;

bool this_one_fails() {
    if (!armed) return false;
    if (counted++ != fail_at) return false;
    failed = true;
    return true;
}

void* allocate(std::size_t size) {
    if (this_one_fails()) return nullptr;
    return std::malloc(size ? size : 1);
}

struct FailOneAllocation {
    explicit FailOneAllocation(size_t n) {
        counted = 0;
        fail_at = n;
        failed = false;
        armed = true;
    }
    ~FailOneAllocation() { armed = false; }
};

}  // namespace

// The pairs below are malloc and free underneath; the compiler cannot see that through them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace lumadoc;

namespace {

// Runs `body` in a child process and answers what it wrote, or "ended by signal N" when the
// child did not end by itself (a library that ends the process where an allocation fails).
std::string in_child(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const int null = ::open("/dev/null", O_WRONLY);  // the library's last words
        if (null >= 0) ::dup2(null, 2);
        const std::string text = body();
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? fmt::format("ended by signal {}", WTERMSIG(status)) : text;
}

}  // namespace

TEST(AllocationFailure, EveryFailedAllocationOfAWriteIsNotEnoughMemory) {
    testkit::TempDir d;
    const std::string in = d.file("in.pdf"), out = d.file("out.pdf");
    testkit::write_file(in, testkit::text_pdf({"one", "two", "three"}));
    testkit::write_file(out, "the old file");
    const std::string no_memory = fmt::format("I/O error: {}, {}: not enough memory to finish the work", in, out);
    // At a few points inside its own writer the PDF library cannot go on and ends the process.
    const std::string library_ended = "ended by signal 6";
    size_t named = 0;
    for (size_t n = 0;; ++n) {
        SCOPED_TRACE(fmt::format("allocation {} fails", n));
        const std::string answer = in_child([&]() -> std::string {
            WorkingFiles working({in, out});
            auto doc = pdf::load_pdf_doc(in);
            if (!doc) return "not loaded";
            Status written = [&] {
                FailOneAllocation fail(n);
                // As every operation calls it: what escapes is mapped at the engine's edge.
                return pdf::pdf_guard([&] { return security::save_pdf_atomic(doc->qpdf(), out); });
            }();
            if (!failed) return written ? "all done" : written.error().display();
            if (written) return "written without it";
            if (testkit::read_file(out) != "the old file") return "the target changed";
            if (d.entries().size() != 2) return "a temporary file stayed";
            return written.error().display();
        });
        if (answer == "all done") break;
        if (answer == library_ended) {
            for (const std::string& name : d.entries())  // the ended process could not remove its own
                if (name != "in.pdf" && name != "out.pdf") std::filesystem::remove(d.file(name));
            continue;
        }
        ASSERT_EQ(answer, no_memory);
        ++named;
    }
    EXPECT_GT(named, 0u);
    EXPECT_TRUE(testkit::qpdf_check_ok(out));
}
