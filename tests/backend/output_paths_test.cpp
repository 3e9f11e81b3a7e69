// The commands read and write the files their paths name, white space and special files included.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness_client.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
using testkit::ordered_json;
using testkit::TempDir;

// A save dialog may return "report.pdf "; the file of that very name is replaced, never "report.pdf".
TEST(OutputPaths, NamesWithWhiteSpaceAreTakenAsGiven) {
    TempDir d;
    testkit::write_file(d.file("doc.pdf"), testkit::text_pdf({"trimmed name"}));
    testkit::write_file(d.file("doc.pdf "), testkit::text_pdf({"spaced", "name"}));
    testkit::write_file(d.file("report.pdf"), "another file");
    testkit::write_file(d.file("kept.pdf "), "old");
    Harness h;
    auto replaced = h.call("compress_pdf_document", {{"inputPath", d.file("doc.pdf ")}, {"outputPath", d.file("kept.pdf ")}});
    ASSERT_EQ(replaced["kind"], "json") << replaced.dump();
    EXPECT_EQ(replaced["value"]["outputPath"], d.file("kept.pdf "));
    auto info = testkit::run_command("pdfinfo " + testkit::shell_quote(d.file("kept.pdf ")));
    EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;  // the spaced input

    auto refused = h.call("compress_pdf_document", {{"inputPath", d.file("doc.pdf")}, {"outputPath", d.file("report.pdf ")}});
    EXPECT_EQ(refused["value"],
              testkit::rejection("INVALID_ARGUMENT",
                                 "Invalid argument: Output file path has white space at its ends; trimmed it names "
                                 "another file: " + d.file("report.pdf")));
    EXPECT_EQ(testkit::read_file(d.file("report.pdf")), "another file");
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"doc.pdf", "doc.pdf ", "kept.pdf ", "report.pdf"}));
}

// A FIFO at the output path is refused by the path checks, before the job reads its input (here not
// a PDF at all); it is still a FIFO afterwards.
TEST(OutputPaths, SpecialFileAtTheOutputIsRefused) {
    TempDir d;
    testkit::write_file(d.file("doc.pdf"), "not a PDF");
    ASSERT_EQ(::mkfifo(d.file("pipe.pdf").c_str(), 0644), 0);
    Harness h;
    auto r = h.call("scrub_pdf_metadata", {{"inputPath", d.file("doc.pdf")}, {"outputPath", d.file("pipe.pdf")}});
    EXPECT_EQ(r["value"], testkit::rejection("INVALID_ARGUMENT",
                                             "Invalid argument: Output path is a special file: " + d.file("pipe.pdf")));
    struct stat st;
    ASSERT_EQ(::lstat(d.file("pipe.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"doc.pdf", "pipe.pdf"}));
}

// Every output that cannot be written is an IO_ERROR naming the path, for single files, folders of
// chunks and page images alike; a target that can never be written is refused by the path checks,
// before the job reads its input (here not a PDF or image at all, which the job would refuse
// first). Nothing is left behind: no temporary file, no folder made through a dangling link.
TEST(OutputPaths, OutputsThatCannotBeWrittenAreNamed) {
    TempDir d;
    testkit::write_file(d.file("doc.pdf"), testkit::text_pdf({"one page"}));
    testkit::write_file(d.file("junk.pdf"), "not a PDF");
    testkit::write_file(d.file("file.txt"), "a file");
    ASSERT_EQ(::mkdir(d.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(d.file("shot.png").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(d.file("ro").c_str(), 0555), 0);
    ASSERT_EQ(::symlink(d.file("nowhere").c_str(), d.file("dangling").c_str()), 0);
    const std::vector<std::string> before = d.entries();
    ordered_json png = ordered_json::array();
    for (unsigned char b : testkit::tiny_png()) png.push_back(b);
    struct Row {
        const char* what;
        std::string cmd;
        std::string args;  // "$D" is the test folder
        std::string message;
        bool root_writes = false;  // root passes the folder's permission bits
    };
    const std::string io = "I/O error: ";
    const std::vector<Row> rows = {
        {"a folder at the output", "compress_pdf_document", R"({"inputPath":"$D/junk.pdf","outputPath":"$D/folder"})",
         io + "$D/folder: Is a directory (os error 21)"},
        {"a folder at the output of images", "convert_images_to_pdf",
         R"({"imagePaths":["$D/junk.pdf"],"mode":"fit_image","outputPath":"$D/folder"})",
         io + "$D/folder: Is a directory (os error 21)"},
        {"a folder at the page image's name", "save_rendered_page_image",
         R"({"outputDir":"$D","fileName":"shot.png","bytes":)" + png.dump() + "}",
         io + "$D/shot.png: Is a directory (os error 21)"},
        {"a file where the output's folder should be", "compress_pdf_document",
         R"({"inputPath":"$D/junk.pdf","outputPath":"$D/file.txt/out.pdf"})",
         io + "$D/file.txt/out.pdf: Not a directory (os error 20)"},
        {"a file where a folder of the chunks should be", "split_pdf_document",
         R"({"inputPath":"$D/junk.pdf","chunkSize":1,"outputDir":"$D/file.txt/parts"})",
         io + "$D/file.txt: Not a directory (os error 20)"},
        {"a dangling link as the chunks' folder", "split_pdf_document",
         R"({"inputPath":"$D/junk.pdf","chunkSize":1,"outputDir":"$D/dangling"})",
         io + "$D/dangling (a symbolic link to $D/nowhere): No such file or directory (os error 2)"},
        {"a dangling link as the output's folder", "export_text_file",
         R"({"outputPath":"$D/dangling/report.md","content":"# Report"})",
         io + "$D/dangling (a symbolic link to $D/nowhere): No such file or directory (os error 2)"},
        {"an existing file under /proc", "export_text_file", R"({"outputPath":"/proc/version","content":"# Report"})",
         io + "/proc/version: cannot create a new file in /proc: No such file or directory (os error 2)"},
        {"a new file under /sys", "compress_pdf_document", R"({"inputPath":"$D/doc.pdf","outputPath":"/sys/out.pdf"})",
         io + "/sys/out.pdf: cannot create a new file in /sys: Permission denied (os error 13)"},
        {"chunks into /proc", "split_pdf_document", R"({"inputPath":"$D/doc.pdf","chunkSize":1,"outputDir":"/proc"})",
         io + "/proc/doc_p001.pdf: cannot create a new file in /proc: No such file or directory (os error 2)"},
        {"a page image into /sys", "save_rendered_page_image",
         R"({"outputDir":"/sys","fileName":"page.png","bytes":)" + png.dump() + "}",
         io + "/sys/page.png: cannot create a new file in /sys: Permission denied (os error 13)"},
        {"a read-only folder", "export_text_file", R"({"outputPath":"$D/ro/report.md","content":"# Report"})",
         io + "$D/ro/report.md: cannot create a new file in $D/ro: Permission denied (os error 13)", true},
    };
    Harness h;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.root_writes && ::geteuid() == 0) continue;
        auto r = h.call(row.cmd, ordered_json::parse(testkit::subst_dir(row.args, d.path())));
        EXPECT_EQ(r["kind"], "reject") << r.dump();
        EXPECT_EQ(r["value"], testkit::rejection("IO_ERROR", testkit::subst_dir(row.message, d.path())));
        EXPECT_EQ(d.entries(), before);
        for (const char* folder : {"folder", "shot.png", "ro"}) EXPECT_TRUE(testkit::entries_of(d.file(folder)).empty());
    }
}
