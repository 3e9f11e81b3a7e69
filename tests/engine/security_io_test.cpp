// Path checks, atomic output and the Trash.
#include <csignal>
#include <functional>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/inspect.hpp"
#include "security/atomic_io.hpp"
#include "security/path_guard.hpp"
#include "security/safe_trash.hpp"
#include "testkit.hpp"
#include "text_util.hpp"

using namespace lumadoc;
using namespace lumadoc::security;
using lumadoc::testkit::TempDir;

namespace {

// Joins the stable code and the display text with one space, so a single comparison checks both,
// as in "FILE_NOT_FOUND File not found: /x".
std::string kind_and_message(const LumadocError& e) { return std::string(e.code()) + " " + e.display(); }

using testkit::FileSizeLimit;

}  // namespace

TEST(PathGuard, InputChecks) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), "x");
    // Trimming covers the ideographic space U+3000 (bytes E3 80 80) as well as ASCII spaces, and
    // the returned value is the trimmed path, which callers should use from then on.
    EXPECT_EQ(*validate_input_file("  " + dir.file("in.pdf") + "\xE3\x80\x80 "), dir.file("in.pdf"));
    // The length 8 keeps the NUL inside the second path: six bytes of "/tmp/a", the NUL and "b". A
    // path with a NUL gets the same message as a blank one. A folder counts as a missing file, and
    // the messages quote the path after trimming.
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"   ", "INVALID_ARGUMENT Invalid argument: Input file path must not be empty"},
        {std::string("/tmp/a\0b", 8), "INVALID_ARGUMENT Invalid argument: Input file path must not be empty"},
        {" " + dir.path() + " ", "FILE_NOT_FOUND File not found: " + dir.path()},
        {dir.file("missing.pdf"), "FILE_NOT_FOUND File not found: " + dir.file("missing.pdf")},
    };
    for (const auto& c : cases) {
        auto r = validate_input_file(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(kind_and_message(r.error()), c.expected);
    }
    // The check follows links, so a link to a regular file is accepted as input.
    ASSERT_EQ(::symlink(dir.file("in.pdf").c_str(), dir.file("link.pdf").c_str()), 0);
    EXPECT_TRUE(validate_input_file(dir.file("link.pdf")));
}

TEST(PathGuard, OutputChecksCreateFolders) {
    TempDir dir;
    std::string deep = dir.file("a/b/c/out.pdf");
    // Only the folders above the file are created. The leading space must be trimmed first, or the
    // path would be a relative one.
    ASSERT_TRUE(validate_output_file(" " + deep));
    struct stat st;
    EXPECT_EQ(::stat(dir.file("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_EQ(validate_output_file("\t").error().display(), "Invalid argument: Output file path must not be empty");
    EXPECT_TRUE(validate_output_file(dir.path()));  // a folder passes; the rename will fail later

    testkit::write_file(dir.file("file"), "x");
    // The trailing space is trimmed before the check, so the regular file is recognised and the
    // message names it without the space.
    EXPECT_EQ(validate_output_dir(dir.file("file") + " ").error().display(),
              "Invalid argument: Expected a directory path: " + dir.file("file"));
    EXPECT_EQ(validate_output_dir("").error().display(), "Invalid argument: Output directory path must not be empty");
    // For a directory path the last component is created too, unlike the file name in an output
    // file path.
    ASSERT_TRUE(validate_output_dir(dir.file("x/y")));
    EXPECT_EQ(::stat(dir.file("x/y").c_str(), &st), 0);
    // A folder part below a regular file cannot be created.
    auto blocked = validate_output_file(dir.file("file/sub/out.pdf"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code(), "IO_ERROR");
}

// A dangling link answers "exists" to mkdir and "missing" to stat: it must not pass as a folder.
TEST(PathGuard, DanglingLinkIsNoOutputFolder) {
    TempDir dir;
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("linked").c_str()), 0);
    // The same dangling link is tried in both roles: here as the output folder itself, below as
    // the parent of an output file.
    auto as_dir = validate_output_dir(dir.file("dangling"));
    ASSERT_FALSE(as_dir);
    EXPECT_EQ(as_dir.error().code(), "IO_ERROR");
    auto as_parent = validate_output_file(dir.file("dangling/out.pdf"));
    ASSERT_FALSE(as_parent);
    EXPECT_EQ(as_parent.error().code(), "IO_ERROR");
    // The refusal must also have no side effect: creating the folder through the link would leave
    // "nowhere" behind.
    EXPECT_FALSE(testkit::path_exists(dir.file("nowhere")));
    // A link to a folder is a folder.
    EXPECT_TRUE(validate_output_dir(dir.file("linked")));
    EXPECT_TRUE(validate_output_file(dir.file("linked/out.pdf")));
}

TEST(PathGuard, FileStems) {
    // Only the last dot splits, so "report.final.pdf" gives "report.final", and a leading dot
    // belongs to the stem. A trailing slash is ignored. The default is used when no usable name
    // remains: the root, "..", an empty path or a name that is not valid UTF-8.
    struct Case {
        const char* path;
        const char* stem;
    } cases[] = {
        {"/a/b/report.final.pdf", "report.final"}, {"/a/b/.pdf", ".pdf"}, {"/", "split"},
        {"name.", "name"},                         {"plain", "plain"},    {"/a/b/", "b"},
        {"/a/..", "split"},                        {"", "split"},        {"/a/\xFF.pdf", "split"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_stem_or_default(c.path, "split"), c.stem) << c.path;
}

TEST(AtomicIo, TemporaryNamesCountUpAndFollowTheTarget) {
    std::string pid = std::to_string(::getpid());
    std::string first = temp_path_for("/Users/me/out.pdf");
    // Cuts the counter out of the name. For pid 42 and a name ending in "-42-7.tmp", start skips
    // the pid's two digits and two hyphens, and the length leaves out the four characters of
    // ".tmp", which gives 7.
    auto counter_of = [&](const std::string& p) {
        auto start = p.find("-" + pid + "-") + pid.size() + 2;
        return std::stoull(p.substr(start, p.size() - 4 - start));
    };
    // The counter is shared by the whole process, so its first value depends on which tests ran
    // before. The test reads it and then expects n + 1, n + 2 and n + 3, which holds only while
    // nothing else asks for a temporary name in between.
    uint64_t n = counter_of(first);
    EXPECT_EQ(first, "/Users/me/.out.pdf.lumadoc-" + pid + "-" + std::to_string(n) + ".tmp");
    EXPECT_EQ(temp_path_for("bare.txt"), ".bare.txt.lumadoc-" + pid + "-" + std::to_string(n + 1) + ".tmp");
    // A name that is not valid UTF-8 is replaced by "output.pdf" in the temporary name, while the
    // folder stays the target's, so the later rename stays within one folder.
    EXPECT_EQ(temp_path_for("/dir/\xFF"), "/dir/.output.pdf.lumadoc-" + pid + "-" + std::to_string(n + 2) + ".tmp");
    EXPECT_EQ(temp_path_for("/x.pdf"), "/.x.pdf.lumadoc-" + pid + "-" + std::to_string(n + 3) + ".tmp");
}

// Any name the file system takes as a target must also work for its temporary sibling.
TEST(AtomicIo, LongNamesFitTheirTemporaryNames) {
    TempDir dir;
    std::string cjk;  // 84 characters, 252 bytes
    for (int i = 0; i < 84; ++i) cjk += "\u5408";
    std::string emoji = "a";  // 253 bytes: a cut must not split a 4-byte character
    for (int i = 0; i < 63; ++i) emoji += "\U0001F600";
    std::string cjk_pdf;
    for (int i = 0; i < 80; ++i) cjk_pdf += "\u5408";
    cjk_pdf += ".pdf";
    const std::string tail_start = ".lumadoc-" + std::to_string(::getpid()) + "-";
    // 255 bytes is the usual limit for one name. With a five-digit pid and a one-digit counter the
    // additions take 21 bytes, so 230 still fits uncut at 251, while the 244 bytes of cjk_pdf
    // would become 265 and must be shortened.
    for (const std::string& name : {cjk, emoji, cjk_pdf, std::string(255, 'a'), std::string(230, 'b')}) {
        SCOPED_TRACE(name.size());
        const std::string temp = temp_path_for(dir.file(name));
        const std::string temp_name = temp.substr(temp.rfind('/') + 1);
        EXPECT_LE(temp_name.size(), 255u);
        EXPECT_TRUE(is_valid_utf8(temp_name));
        const size_t tail = temp_name.rfind(tail_start);
        ASSERT_NE(tail, std::string::npos);
        // Index 0 is the leading dot, so a tail above 1 means that at least one byte of the real
        // name is left.
        EXPECT_GT(tail, 1u);
        // The kept part sits between the leading dot and the tail. With tail at 10, bytes 1 to 9
        // of the temporary name must equal bytes 0 to 8 of the target name.
        EXPECT_EQ(name.substr(0, tail - 1), temp_name.substr(1, tail - 1));  // a start of the name
        ASSERT_TRUE(write_file_atomic(dir.file(name), "bytes"));
        EXPECT_EQ(testkit::read_file(dir.file(name)), "bytes");
    }
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"one", "two"}));
    auto doc = pdf::load_pdf_doc(dir.file("in.pdf"));
    ASSERT_TRUE(doc);
    // This target already holds "bytes" from the loop, so the save also replaces an existing file
    // with a long name.
    auto saved = save_pdf_atomic(doc->qpdf(), dir.file(cjk_pdf));
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_TRUE(testkit::qpdf_check_ok(dir.file(cjk_pdf)));
    EXPECT_EQ(dir.entries().size(), 6u);  // the five names and the input: no temporary file left
}

// Whatever the writer produced, a file that a reader cannot open with all its pages is not put in place.
TEST(AtomicIo, OutputThatDoesNotReadBackIsRefusedAndLeavesNothing) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"one", "two", "three"}));
    testkit::write_file(dir.file("out.pdf"), "old");
    // The first case sends the writer's output to memory, so the temporary file gets no PDF. The
    // second calls getAllPages first, which makes qpdf remember three pages, and then edits the
    // page tree by hand down to one, so the written file and the document disagree on the page
    // count.
    struct Case {
        const char* what;
        std::function<void(QPDF&)> prepare;
        WriterSetup setup;
    } cases[] = {
        {"nothing reaches the file", [](QPDF&) {}, [](QPDFWriter& w) { w.setOutputMemory(); }},
        {"fewer pages than the document lists",
         [](QPDF& q) {
             QPDFObjectHandle first = q.getAllPages().at(0);
             QPDFObjectHandle tree = q.getRoot().getKey("/Pages");
             tree.replaceKey("/Kids", QPDFObjectHandle::newArray({first}));
             tree.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Loaded anew for each case because prepare changes the document in memory.
        auto doc = pdf::load_pdf_doc(dir.file("in.pdf"));
        ASSERT_TRUE(doc);
        c.prepare(doc->qpdf());
        auto r = save_pdf_atomic(doc->qpdf(), dir.file("out.pdf"), c.setup);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), "PDF_INVALID") << r.error().display();
        // The check has to come before the rename: the old target is intact and the temporary file
        // is gone.
        EXPECT_EQ(testkit::read_file(dir.file("out.pdf")), "old");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.pdf", "out.pdf"}));
    }
}

TEST(AtomicIo, WriteReplacesTargetAndLinkWithFreshMode) {
    TempDir dir;
    std::string target = dir.file("out.txt");
    testkit::write_file(dir.file("elsewhere"), "keep");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), target.c_str()), 0);
    // The mask is fixed so the expected mode is known: 0666 without 022 gives 0644. It belongs to
    // the whole process, so it is put back right after the write.
    mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_file_atomic(target, "new content"));
    ::umask(old_mask);
    struct stat st;
    // lstat looks at the name itself. With stat, a link that was still in place would also pass as
    // a regular file.
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(testkit::read_file(target), "new content");
    // The rename replaces the link, not the file it points to.
    EXPECT_EQ(testkit::read_file(dir.file("elsewhere")), "keep");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"elsewhere", "out.txt"}));
}

TEST(AtomicIo, PlantedTemporaryNameIsSkippedNotFollowed) {
    TempDir dir;
    std::string target = dir.file("out.txt");
    // Guess the next name and plant a link there: the writer must not write through it.
    std::string probe = temp_path_for(target);
    // The digits follow the last hyphen, and stoull stops at the dot of ".tmp". The probe has used
    // up n, so the next name carries n + 1, provided that the write below is the next call to take
    // one.
    uint64_t n = std::stoull(probe.substr(probe.rfind('-') + 1));
    std::string next = dir.file(".out.txt.lumadoc-" + std::to_string(::getpid()) + "-" + std::to_string(n + 1) + ".tmp");
    testkit::write_file(dir.file("victim"), "victim");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), next.c_str()), 0);
    ASSERT_TRUE(write_file_atomic(target, "data"));
    // A writer that opened the planted name without insisting on a new file would have put "data"
    // into the victim.
    EXPECT_EQ(testkit::read_file(dir.file("victim")), "victim");
    EXPECT_EQ(testkit::read_file(target), "data");
}

TEST(AtomicIo, RenameOntoFolderFailsAndCleansUp) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("target").c_str(), 0755), 0);
    // A regular file cannot be renamed onto a folder, so the failure comes after the temporary
    // file was written, and the cleanup must still run.
    auto r = write_file_atomic(dir.file("target"), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IO_ERROR");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
}

TEST(AtomicIo, LibraryWriteFailureIsPdfInvalidAndFinalFlushIsIoError) {
    TempDir dir;
    // Large enough that the library itself sees the failing write (the buffer holds 8 KiB).
    std::vector<std::string> texts(60, "Some page text that takes room");
    testkit::write_file(dir.file("big.pdf"), testkit::text_pdf(texts));
    testkit::write_file(dir.file("small.pdf"), testkit::text_pdf({"x"}));
    testkit::write_file(dir.file("old.pdf"), "old");
    auto big = pdf::load_pdf_doc(dir.file("big.pdf"));
    auto small = pdf::load_pdf_doc(dir.file("small.pdf"));
    ASSERT_TRUE(big && small);
    {
        FileSizeLimit limit(4096);
        auto r1 = save_pdf_atomic(big->qpdf(), dir.file("old.pdf"));
        ASSERT_FALSE(r1);
        // The big output overruns the buffer while the library is still writing, so the library
        // reports the error and it is passed on as PDF_INVALID.
        EXPECT_EQ(r1.error().code(), "PDF_INVALID") << r1.error().display();
        // This save runs under the 4096 limit alone, before the tighter one exists. It turns
        // old.pdf into a real PDF.
        auto r2 = save_pdf_atomic(small->qpdf(), dir.file("old.pdf"), [](QPDFWriter&) {});
        FileSizeLimit tiny(200);
        auto r3 = save_pdf_atomic(small->qpdf(), dir.file("old.pdf"));
        ASSERT_FALSE(r3);
        // The small output fits into the buffer, so the library sees no error. The write fails
        // only at the last flush, which is reported as IO_ERROR.
        EXPECT_EQ(r3.error().code(), "IO_ERROR") << r3.error().display();
        ASSERT_TRUE(r2) << r2.error().display();  // under 4 KiB it went through
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.pdf", "old.pdf", "small.pdf"}));
    // The file from the second save must have survived the failed third one.
    EXPECT_EQ(testkit::run_command("qpdf --check " + testkit::shell_quote(dir.file("old.pdf")) + " >/dev/null").status, 0);
}

TEST(AtomicIo, WritingOverTheInputWorks) {
    TempDir dir;
    std::string path = dir.file("doc.pdf");
    testkit::write_file(path, testkit::text_pdf({"one", "two"}));
    auto doc = pdf::load_pdf_doc(path);
    ASSERT_TRUE(doc);
    // The target is the file the document was loaded from, so it must not be touched until the new
    // content is complete.
    ASSERT_TRUE(save_pdf_atomic(doc->qpdf(), path));
    auto info = testkit::run_command("pdfinfo " + testkit::shell_quote(path));
    EXPECT_EQ(info.status, 0);
    // The match includes the padding that pdfinfo puts between label and value.
    EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
}

TEST(SafeTrash, MovesExistingFilesIntoTheUserTrash) {
    TempDir dir;
    // GLib reads XDG_DATA_HOME once, on first use; nothing in this program touches it earlier.
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ::mkdir(dir.file("data").c_str(), 0700);
    testkit::write_file(dir.file("a.pdf"), "a");
    testkit::write_file(dir.file("b.pdf"), "b");
    // Missing files are not an error: when none exists the call succeeds with an empty list.
    auto none = move_files_to_trash({dir.file("gone1"), dir.file("gone2")});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto moved = move_files_to_trash({dir.file("a.pdf"), dir.file("missing.pdf"), dir.file("b.pdf")});
    ASSERT_TRUE(moved) << moved.error().display();
    // The result lists only the files that were moved, in the order given, so a caller can see
    // which were skipped.
    EXPECT_EQ(*moved, (std::vector<std::string>{dir.file("a.pdf"), dir.file("b.pdf")}));
    // The Trash keeps its content in Trash/files below the data folder. The names are unchanged
    // here because nothing there clashes with them.
    EXPECT_EQ(testkit::read_file(dir.file("data/Trash/files/a.pdf")), "a");
    EXPECT_EQ(testkit::read_file(dir.file("data/Trash/files/b.pdf")), "b");
    struct stat st;
    EXPECT_NE(::stat(dir.file("a.pdf").c_str(), &st), 0);
}
