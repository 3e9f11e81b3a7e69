// The commands read and write the files their paths name, white space and special files included.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness_client.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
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
