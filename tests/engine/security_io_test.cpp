// Path checks, atomic output and the Trash.
#include <csignal>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/inspect.hpp"
#include "pdf/merge_split.hpp"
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

// A FIFO, a bound socket or a character device (the null device's numbers) at the path; false when
// the system does not let this process make one.
bool make_special(std::string_view kind, const std::string& path) {
    if (kind == "fifo") return ::mkfifo(path.c_str(), 0644) == 0;
    if (kind == "device") return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);  // the socket file stays
    return bound;
}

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

// Trimming never swaps the file named for another: a name with white space that exists is used as
// given, and an output is not trimmed onto a different existing file or folder.
TEST(PathGuard, TrimmingNeverLandsOnAnotherFile) {
    TempDir dir;
    for (const char* name : {"both.pdf", "both.pdf ", "plain.pdf", " spaced.pdf"}) testkit::write_file(dir.file(name), name);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("both").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("both ").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.pdf").c_str()), 0);
    using Check = Result<std::string> (*)(std::string_view);
    const std::string refused = "INVALID_ARGUMENT";
    struct Case {
        const char* what;
        Check check;
        std::string path;
        std::string expected;  // the path used, or the refusal's code
    } cases[] = {
        {"input named with its space", validate_input_file, dir.file("both.pdf "), dir.file("both.pdf ")},
        {"input trimmed where only the trimmed name exists", validate_input_file, dir.file("plain.pdf "),
         dir.file("plain.pdf")},
        {"input with a leading space in its name", validate_input_file, dir.file(" spaced.pdf"), dir.file(" spaced.pdf")},
        {"output named with its space", validate_output_file, dir.file("both.pdf "), dir.file("both.pdf ")},
        {"output trimmed onto another file", validate_output_file, dir.file("plain.pdf "), refused},
        {"output trimmed onto a folder", validate_output_file, dir.file("folder\u00A0"), refused},
        {"output trimmed onto a link", validate_output_file, dir.file("dangling.pdf\t"), refused},
        {"output trimmed where nothing stands", validate_output_file, " " + dir.file("new.pdf") + " ", dir.file("new.pdf")},
        {"folder named with its space", validate_output_dir, dir.file("both "), dir.file("both ")},
        {"folder trimmed onto another folder", validate_output_dir, dir.file("folder "), refused},
        {"folder trimmed where nothing stands", validate_output_dir, dir.file("made "), dir.file("made")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.check(c.path);
        if (c.expected == refused) {
            ASSERT_FALSE(r) << *r;
            EXPECT_EQ(r.error().code(), refused);
            EXPECT_NE(r.error().detail().find("white space"), std::string::npos) << r.error().detail();
        } else {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, c.expected);
        }
    }
    EXPECT_EQ(testkit::read_file(dir.file("plain.pdf")), "plain.pdf");
    EXPECT_FALSE(testkit::path_exists(dir.file("made ")));
}

TEST(PathGuard, OutputChecksCreateFolders) {
    TempDir dir;
    std::string deep = dir.file("a/b/c/out.pdf");
    ASSERT_TRUE(validate_output_file(" " + deep));
    struct stat st;
    EXPECT_EQ(::stat(dir.file("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_EQ(validate_output_file("\t").error().display(), "Invalid argument: Output file path must not be empty");
    // No rename replaces a folder: refused here, before any work.
    EXPECT_EQ(validate_output_file(dir.path()).error().display(), "I/O error: " + dir.path() + ": Is a directory (os error 21)");

    testkit::write_file(dir.file("file"), "x");
    EXPECT_EQ(validate_output_dir(dir.file("file") + " ").error().display(),
              "Invalid argument: Expected a directory path: " + dir.file("file"));
    EXPECT_EQ(validate_output_dir("").error().display(), "Invalid argument: Output directory path must not be empty");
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
    // Set after the writer has counted the pages: the file then says more than it holds.
    QPDF* current = nullptr;
    auto overcount = [&](QPDFWriter&) {
        current->getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(4));
    };
    struct Case {
        const char* what;
        std::function<void(QPDF&)> prepare;
        WriterSetup setup;
    } cases[] = {
        {"nothing reaches the file", [](QPDF&) {}, [](QPDFWriter& w) { w.setOutputMemory(); }},
        {"a page count that is not the pages'", [](QPDF&) {}, overcount},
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
        auto doc = pdf::load_pdf_doc(dir.file("in.pdf"));
        ASSERT_TRUE(doc);
        current = &doc->qpdf();
        c.prepare(doc->qpdf());
        auto r = save_pdf_atomic(doc->qpdf(), dir.file("out.pdf"), c.setup);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), "PDF_INVALID") << r.error().display();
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

// A rename would replace a FIFO, socket or device standing at the target: refused before anything is
// written, by the check, by the writers themselves and for every chunk name of a split; the special
// file stays.
TEST(AtomicIo, SpecialFilesAtTheTargetAreRefused) {
    TempDir dir;
    testkit::write_file(dir.file("in.pdf"), testkit::text_pdf({"one", "two", "three"}));
    auto doc = pdf::load_pdf_doc(dir.file("in.pdf"));
    ASSERT_TRUE(doc);
    bool device_made = false;
    for (const char* kind : {"fifo", "socket", "device"}) {
        SCOPED_TRACE(kind);
        const std::string folder = dir.file(kind);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string target = folder + "/in_p002.pdf";  // also the second chunk's name of a split
        if (!make_special(kind, target)) continue;
        device_made |= std::string_view(kind) == "device";
        struct stat before, after;
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        const std::string expected = "INVALID_ARGUMENT Invalid argument: Output path is a special file: " + target;
        std::vector<std::pair<const char*, Status>> results;
        auto checked = validate_output_file(target);
        results.emplace_back("check", checked ? Status(Unit{}) : Status(checked.error()));
        results.emplace_back("bytes", write_file_atomic(target, "bytes"));
        results.emplace_back("document", save_pdf_atomic(doc->qpdf(), target));
        auto split = pdf::split_pdf_to_dir(dir.file("in.pdf"), folder, 1);
        results.emplace_back("split", split ? Status(Unit{}) : Status(split.error()));
        for (const auto& [what, r] : results) {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(kind_and_message(r.error()), expected) << what;
        }
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        EXPECT_EQ(testkit::entries_of(folder), std::vector<std::string>{"in_p002.pdf"});  // not even chunk 1
    }
    if (!device_made) GTEST_SKIP() << "no device node can be made here; a FIFO and a socket were tried";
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

// A file-system error is IO_ERROR with the system's text wherever the write meets it: inside the
// library's writer (also with streams compressed, encrypted or in object streams) or at the last
// flush. Other failures of the library stay PDF_INVALID.
TEST(AtomicIo, FileSystemErrorsAreIoErrorsWhereverTheWriteMeetsThem) {
    TempDir dir;
    // Large enough that the library itself sees the failing write (the buffer holds 8 KiB).
    std::vector<std::string> texts(200, "Some page text that takes room");
    testkit::write_file(dir.file("big.pdf"), testkit::text_pdf(texts));
    testkit::write_file(dir.file("small.pdf"), testkit::text_pdf({"x"}));
    testkit::write_file(dir.file("old.pdf"), "old");
    auto big = pdf::load_pdf_doc(dir.file("big.pdf"));
    auto small = pdf::load_pdf_doc(dir.file("small.pdf"));
    ASSERT_TRUE(big && small);
    const std::string too_big = "IO_ERROR I/O error: " + dir.file("old.pdf") + ": File too large (os error 27)";
    struct Case {
        const char* what;
        QPDF* doc;
        WriterSetup setup;
        std::string password;
        uint64_t limit;
    } cases[] = {
        {"inside the library", &big->qpdf(), {}, "", 4096},
        {"inside the library, object streams",
         &big->qpdf(),
         [](QPDFWriter& w) {
             w.setObjectStreamMode(qpdf_o_generate);
             w.setCompressStreams(false);
         },
         "", 4096},
        {"inside the library, encrypted",
         &big->qpdf(),
         [](QPDFWriter& w) {
             w.setDeterministicID(false);
             w.setR3EncryptionParametersInsecure("pw", "pw", true, true, true, true, true, true, qpdf_r3p_full);
         },
         "pw", 4096},
        {"at the last flush", &small->qpdf(), {}, "", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Status r = Unit{};
        {
            FileSizeLimit limit(c.limit);
            r = save_pdf_atomic(*c.doc, dir.file("old.pdf"), c.setup, c.password);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(kind_and_message(r.error()), too_big);
    }
    {
        FileSizeLimit limit(4096);
        auto fits = save_pdf_atomic(small->qpdf(), dir.file("fits.pdf"));
        ASSERT_TRUE(fits) << fits.error().display();  // under 4 KiB it goes through
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.pdf", "fits.pdf", "old.pdf", "small.pdf"}));
    EXPECT_EQ(testkit::read_file(dir.file("old.pdf")), "old");

    // A stream whose data cannot be had is the document's fault, not the disk's.
    struct Failing : QPDFObjectHandle::StreamDataProvider {
        void provideStreamData(QPDFObjGen const&, Pipeline*) override { throw std::runtime_error("no data"); }
    };
    QPDFObjectHandle page = big->qpdf().getAllPages().at(0);
    page.getKey("/Contents").replaceStreamData(std::make_shared<Failing>(), QPDFObjectHandle::newNull(),
                                               QPDFObjectHandle::newNull());
    auto broken = save_pdf_atomic(big->qpdf(), dir.file("old.pdf"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code(), "PDF_INVALID") << broken.error().display();
    EXPECT_EQ(testkit::read_file(dir.file("old.pdf")), "old");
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
