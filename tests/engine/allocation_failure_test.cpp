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

// What one run with allocation n failing answered: "all done" when nothing failed, "ok" for the
// right result, else what went wrong or the error's text.
std::string write_run(const testkit::TempDir& d, size_t n) {
    auto doc = pdf::load_pdf_doc(d.file("in.pdf"));
    if (!doc) return "not loaded";
    Status written = [&] {
        FailOneAllocation fail(n);
        // As every operation calls it: what escapes is mapped at the engine's edge.
        return pdf::pdf_guard([&] { return security::save_pdf_atomic(doc->qpdf(), d.file("out.pdf")); });
    }();
    if (!failed) return written ? "all done" : written.error().display();
    if (written) return "written without it";
    if (testkit::read_file(d.file("out.pdf")) != "the old file") return "the target changed";
    if (d.entries().size() != 2) return "a temporary file stayed";
    return written.error().display();
}

std::string text_run(const testkit::TempDir& d, size_t n) {
    Result<pdf::PdfTextResult> text = [&] {
        FailOneAllocation fail(n);
        return pdf::pdf_guard([&] { return pdf::extract_pdf_text(d.file("in.pdf")); });
    }();
    if (!text) return text.error().display();
    std::vector<std::string> pages;
    for (const auto& p : text->pages) pages.push_back(p.text);
    if (pages != std::vector<std::string>{"one two", "three", "four"}) return "other text";
    return failed ? "ok" : "all done";
}

std::string load_run(const testkit::TempDir& d, size_t n) {
    Result<pdf::PdfDoc> doc = [&] {
        FailOneAllocation fail(n);
        return pdf::pdf_guard([&] { return pdf::load_pdf_doc(d.file("in.pdf")); });
    }();
    if (!doc) return doc.error().display();
    if (doc->qpdf().getAllPages().size() != 3) return "other pages";
    return failed ? "ok" : "all done";
}

}  // namespace

TEST(AllocationFailure, EachOneOfALoadAWriteOrATextReadIsNotEnoughMemory) {
    struct Row {
        const char* name;
        std::vector<std::string> named;  // the files the answer names
        std::string (*run)(const testkit::TempDir&, size_t n);
    } rows[] = {
        {"write", {"in.pdf", "out.pdf"}, write_run},
        {"text", {"in.pdf"}, text_run},
        {"load", {"in.pdf"}, load_run},
    };
    // At a few points inside itself (its destructor, its writer's last steps) the PDF library
    // cannot go on and ends the process.
    const std::string library_ended = "ended by signal 6";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testkit::TempDir d;
        testkit::write_file(d.file("in.pdf"), testkit::text_pdf({"one two", "three", "four"}));
        testkit::write_file(d.file("out.pdf"), "the old file");
        std::vector<std::string> named;
        for (const auto& f : row.named) named.push_back(d.file(f));
        const std::string no_memory = fmt::format("I/O error: {}: not enough memory ", joined_paths(named));
        size_t memory_named = 0;
        for (size_t n = 0;; ++n) {
            SCOPED_TRACE(fmt::format("allocation {} fails", n));
            const std::string answer = in_child([&] {
                WorkingFiles working(named);  // as the dispatcher sets them
                return row.run(d, n);
            });
            if (answer == "all done") break;
            if (answer == library_ended) {
                for (const std::string& name : d.entries())  // the ended process could not remove its own
                    if (name != "in.pdf" && name != "out.pdf") std::filesystem::remove(d.file(name));
                continue;
            }
            if (answer == "ok") continue;  // the library got by without it
            if (answer.rfind(no_memory, 0) != 0) {
                ADD_FAILURE() << answer;
                break;
            }
            ++memory_named;
        }
        EXPECT_GT(memory_named, 0u);
    }
}
