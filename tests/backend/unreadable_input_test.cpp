// An input the system will not let us read is the file system's refusal, not a damaged document:
// every command that reads PDFs or images answers IO_ERROR naming that file, and writes nothing.
// The same holds, and promptly, for an input replaced by a FIFO after its check and for one too
// large to hold in memory.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "file_io.hpp"
#include "harness_client.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
using testkit::ordered_json;
using testkit::TempDir;

namespace {

constexpr uid_t kNobody = 65534;

bool can_open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Runs `body` in a child process, as nobody when `drop` is set, and answers what it returned.
// The child never returns into the test: whatever happens, it ends with _exit.
std::string run_in_child(bool drop, const std::function<std::string()>& body) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(out[0]);
        std::string text;
        if (drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            text = "could not drop to nobody";
        } else {
            try {
                text = body();
            } catch (const std::exception& e) {
                text = std::string("child failed: ") + e.what();
            }
        }
        for (size_t done = 0; done < text.size();) {
            ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    ::close(out[1]);
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    ::close(out[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

// Every regular file below `dir`, as paths relative to it.
std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) found.push_back(std::filesystem::relative(e.path(), dir).string());
    return found;
}

struct Row {
    const char* family;
    const char* cmd;
    const char* args;     // $D the folder, $L the unreadable PDF, $I the unreadable image
    const char* blocked;  // the file the answer names
};

const Row kRows[] = {
    {"compress", "compress_pdf_document", R"({"inputPath":"$L","outputPath":"$D/out/compress.pdf"})", "$L"},
    {"scrub", "scrub_pdf_metadata", R"({"inputPath":"$L","outputPath":"$D/out/scrub.pdf"})", "$L"},
    {"metadata", "edit_pdf_metadata",
     R"({"inputPath":"$L","metadata":{"title":"T","author":null,"subject":null,"keywords":null,"creator":null},"outputPath":"$D/out/meta.pdf"})",
     "$L"},
    // The readable file comes first: the answer names the one that failed.
    {"merge", "merge_pdf_files", R"({"inputPaths":["$D/good.pdf","$L"],"outputPath":"$D/out/merged.pdf"})", "$L"},
    {"extract", "extract_pdf_pages", R"({"inputPath":"$L","pageRange":"1","outputPath":"$D/out/extract.pdf"})", "$L"},
    {"split", "split_pdf_document", R"({"inputPath":"$L","chunkSize":1,"outputDir":"$D/out/split"})", "$L"},
    {"organise", "organize_pdf_pages",
     R"({"inputPath":"$L","plan":[{"sourcePage":1,"rotateDelta":90}],"outputPath":"$D/out/organize.pdf"})", "$L"},
    {"rotate", "rotate_pdf_pages", R"({"inputPath":"$L","pages":[1],"deltaDeg":90,"outputPath":"$D/out/rotate.pdf"})",
     "$L"},
    {"watermark", "watermark_pdf",
     R"({"inputPath":"$L","options":{"text":"DRAFT","fontSize":48,"opacity":0.3,"angleDeg":45,"colorHex":"#ff0000","pageRange":null},"outputPath":"$D/out/watermark.pdf"})",
     "$L"},
    {"header-footer", "stamp_header_footer_pdf",
     R"({"inputPath":"$L","options":{"headerLeft":"L","headerCenter":"","headerRight":"","footerLeft":"","footerCenter":"{page}","footerRight":"","pageRange":null,"startNumber":1,"batesPrefix":"","batesStart":1,"batesDigits":6,"fontSize":10,"marginPt":24,"colorHex":"#000000","opacity":1},"outputPath":"$D/out/headers.pdf"})",
     "$L"},
    {"image stamp, the PDF", "stamp_image_on_pdf",
     R"({"inputPath":"$L","imagePath":"$D/good.png","options":{"pageRange":null,"position":"center","xPercent":null,"yPercent":null,"widthPercent":20,"opacity":0.8,"marginPt":10},"outputPath":"$D/out/stamp.pdf"})",
     "$L"},
    {"image stamp, the image", "stamp_image_on_pdf",
     R"({"inputPath":"$D/good.pdf","imagePath":"$I","options":{"pageRange":null,"position":"center","xPercent":null,"yPercent":null,"widthPercent":20,"opacity":0.8,"marginPt":10},"outputPath":"$D/out/stamp2.pdf"})",
     "$I"},
    {"encrypt", "encrypt_pdf_document",
     R"({"inputPath":"$L","options":{"userPassword":"u","ownerPassword":null,"allowPrint":true,"allowCopy":true,"allowModify":true},"outputPath":"$D/out/encrypted.pdf"})",
     "$L"},
    {"decrypt", "decrypt_pdf_document", R"({"inputPath":"$L","password":"pw","outputPath":"$D/out/decrypted.pdf"})",
     "$L"},
    {"redact", "redact_pdf_pii",
     R"({"inputPath":"$L","options":{"redactPhone":true,"redactIdCard":true,"redactEmail":true,"redactBankCard":true,"customKeywords":[],"replacement":"*","pageRange":null},"outputPath":"$D/out/redact.pdf"})",
     "$L"},
    {"diff", "diff_pdf_documents", R"({"pathA":"$D/good.pdf","pathB":"$L"})", "$L"},
    {"text", "extract_pdf_text", R"({"path":"$L"})", "$L"},
    {"text export", "export_pdf_text", R"({"path":"$L","outputPath":"$D/out/text.md","format":"markdown"})", "$L"},
    {"images to PDF", "convert_images_to_pdf",
     R"({"imagePaths":["$D/good.png","$I"],"mode":"fit_image","outputPath":"$D/out/images.pdf"})", "$I"},
    {"inspection", "inspect_pdf_document", R"({"path":"$L"})", "$L"},
    {"document bytes", "read_pdf_bytes", R"({"path":"$L"})", "$L"},
    {"image preview", "read_image_preview_bytes", R"({"path":"$I"})", "$I"},
};

std::string filled(std::string text, const TempDir& d) {
    for (auto [key, name] : {std::pair{"$L", "locked.pdf"}, std::pair{"$I", "locked.png"}})
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 2, d.file(name));
    return testkit::subst_dir(text, d.path());
}

}  // namespace

TEST(UnreadableInput, EveryReaderAnswersIoErrorNamingTheFileAndWritesNothing) {
    TempDir d;
    testkit::write_file(d.file("good.pdf"), testkit::text_pdf({"readable"}));
    testkit::write_file(d.file("good.png"), testkit::tiny_png());
    testkit::write_file(d.file("locked.pdf"), testkit::text_pdf({"secret"}));
    testkit::write_file(d.file("locked.png"), testkit::tiny_png());
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    for (const char* name : {"good.pdf", "good.png"}) ASSERT_EQ(::chmod(d.file(name).c_str(), 0644), 0);
    // As root, a child dropped to nobody cannot read root's 0600 files but may write the folder;
    // otherwise our own files of mode 0 are what we cannot read.
    const bool drop = geteuid() == 0;
    for (const char* name : {"locked.pdf", "locked.png"}) ASSERT_EQ(::chmod(d.file(name).c_str(), drop ? 0600 : 0), 0);
    if (drop) ASSERT_EQ(::chown(d.path().c_str(), kNobody, kNobody), 0);

    const std::string replies = run_in_child(drop, [&] {
        if (can_open(d.file("locked.pdf")) || can_open(d.file("locked.png"))) return std::string("readable");
        Harness h;
        ordered_json all = ordered_json::array();
        for (const Row& row : kRows) all.push_back(h.call(row.cmd, ordered_json::parse(filled(row.args, d))));
        return all.dump();
    });
    if (replies == "readable") GTEST_SKIP() << "this process reads files of mode 0: nothing here is unreadable";
    ASSERT_TRUE(ordered_json::accept(replies)) << replies;
    const ordered_json all = ordered_json::parse(replies);
    ASSERT_EQ(all.size(), std::size(kRows));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(kRows[i].family) + " (" + kRows[i].cmd + ")");
        const std::string blocked = filled(kRows[i].blocked, d);
        EXPECT_EQ(all[i]["kind"], "reject") << all[i].dump();
        EXPECT_EQ(all[i]["value"],
                  testkit::rejection("IO_ERROR", "I/O error: " + blocked + ": Permission denied (os error 13)"));
    }
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"good.pdf", "good.png", "locked.pdf", "locked.png", "out"}));
    EXPECT_EQ(files_below(d.file("out")), std::vector<std::string>{});
}

namespace {

// Each row in turn, its answer awaited for at most `ms`: a worker held for ever shows as no answer.
// `prepare` runs before each row.
std::vector<ordered_json> answers_within(Harness& h, const TempDir& d, int ms, const std::function<void()>& prepare) {
    std::vector<ordered_json> all;
    int id = 1;
    for (const Row& row : kRows) {
        prepare();
        h.send({{"id", id}, {"cmd", row.cmd}, {"args", ordered_json::parse(filled(row.args, d))}});
        const auto start = std::chrono::steady_clock::now();
        try {
            ordered_json r = h.next(ms);
            r["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            all.push_back(r);
        } catch (const std::exception& e) {
            all.push_back({{"id", id}, {"kind", "none"}, {"value", e.what()}});
            break;  // the harness may be stuck for good: the later rows would only wait as well
        }
        ++id;
    }
    return all;
}

// The answer of a command that reads the file whole, for a file too large to hold: the two byte
// reads have bounds of their own, far below any machine's.
ordered_json too_large_answer(const Row& row, const std::string& blocked, uint64_t size, const std::string& why) {
    if (std::string_view(row.cmd) == "read_pdf_bytes")
        return testkit::rejection("INVALID_ARGUMENT", fmt::format("Invalid argument: PDF file exceeds maximum "
                                                                  "supported size of 512 MB ({} bytes)", size));
    if (std::string_view(row.cmd) == "read_image_preview_bytes")
        return testkit::rejection("INVALID_ARGUMENT", "Invalid argument: Image preview exceeds 25 MB limit");
    return testkit::rejection("IO_ERROR", "I/O error: " + blocked + ": " + why);
}

void write_inputs(const TempDir& d) {
    testkit::write_file(d.file("good.pdf"), testkit::text_pdf({"readable"}));
    testkit::write_file(d.file("good.png"), testkit::tiny_png());
}

constexpr uint64_t k200GB = 200ull << 30;

}  // namespace

// Another program renames files in the folder: between the check and the open the input becomes
// a FIFO. No open may wait for a writer that never comes.
TEST(SwappedInput, AFifoInPlaceOfTheCheckedFileIsRefusedAtOnce) {
    TempDir d;
    write_inputs(d);
    const std::string pdf = d.file("locked.pdf"), png = d.file("locked.png");
    Harness h({"--fifo-after-check", pdf, "--fifo-after-check", png});
    const auto all = answers_within(h, d, 5000, [&] {
        for (const auto& p : {pdf, png}) ::unlink(p.c_str());
        testkit::write_file(pdf, testkit::text_pdf({"secret"}));
        testkit::write_file(png, testkit::tiny_png());
    });
    ASSERT_EQ(all.size(), std::size(kRows)) << all.back().dump();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(kRows[i].family) + " (" + kRows[i].cmd + ")");
        EXPECT_EQ(all[i]["value"], testkit::rejection("IO_ERROR", "I/O error: " + filled(kRows[i].blocked, d) +
                                                                      ": not a regular file"));
    }
    EXPECT_EQ(files_below(d.file("out")), std::vector<std::string>{});
}

// 200 GB that take no disk. Nothing is read of a file larger than this computer could hold, not
// even for the digest: each command answers at once, naming the file and its size.
TEST(TooLargeInput, IsRefusedAtOnceWithItsSize) {
    TempDir d;
    write_inputs(d);
    const uint64_t size = std::max(k200GB, whole_read_limit() + 1);
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("locked.pdf"), size));
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("locked.png"), size));
    const std::string why = fmt::format("too large to load: {} bytes, more than the {} bytes this computer can hold",
                                        size, whole_read_limit());
    Harness h;
    const auto all = answers_within(h, d, 5000, [] {});
    ASSERT_EQ(all.size(), std::size(kRows)) << all.back().dump();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(kRows[i].family) + " (" + kRows[i].cmd + ")");
        EXPECT_EQ(all[i]["value"], too_large_answer(kRows[i], filled(kRows[i].blocked, d), size, why));
        EXPECT_LT(all[i]["ms"].get<int>(), 2000);
    }
    EXPECT_EQ(files_below(d.file("out")), std::vector<std::string>{});
}

// The limit is what the process may have: under an address-space limit of 2 GiB, half of it.
TEST(TooLargeInput, TheLimitFollowsTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not leave room for the sanitizer's shadow memory";
#endif
    TempDir d;
    const uint64_t limit = 1ull << 30;
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("big.pdf"), limit + 1));
    Harness h({}, {}, 2 * limit);
    for (const char* cmd : {"inspect_pdf_document", "extract_pdf_text"}) {
        EXPECT_EQ(h.call(cmd, {{"path", d.file("big.pdf")}})["value"],
                  testkit::rejection("IO_ERROR", fmt::format("I/O error: {}: too large to load: {} bytes, more than "
                                                             "the {} bytes this computer can hold",
                                                             d.file("big.pdf"), limit + 1, limit)))
            << cmd;
    }
}

// Where the limit was judged too high (here raised on purpose, with 4 GiB of address space), the
// allocation fails: every command answers promptly that memory ran out reading the file, never a
// crash report, and inspection does not go on digesting 200 GB after its load has failed.
TEST(TooLargeInput, MemoryRunningOutIsNamedWithTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not leave room for the sanitizer's shadow memory";
#endif
    TempDir d;
    write_inputs(d);
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("locked.pdf"), k200GB));
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("locked.png"), k200GB));
    Harness h({"--read-limit", std::to_string(1ull << 40)}, {}, 4ull << 30);
    const auto all = answers_within(h, d, 5000, [] {});
    ASSERT_EQ(all.size(), std::size(kRows)) << all.back().dump();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(kRows[i].family) + " (" + kRows[i].cmd + ")");
        EXPECT_EQ(all[i]["value"], too_large_answer(kRows[i], filled(kRows[i].blocked, d), k200GB,
                                                    fmt::format("not enough memory to read its {} bytes", k200GB)));
        EXPECT_LT(all[i]["ms"].get<int>(), 2000);
    }
    EXPECT_EQ(files_below(d.file("out")), std::vector<std::string>{});
}
