/*
 * Exercises the document commands end to end: most tests build small PDFs in a temporary folder,
 * start a harness child, send it named commands as JSON, and check both the reply and what was
 * left on disk. The size limit is also tested by calling the reader directly, without a child.
 * Where a test uses both, the TempDir is declared before the Harness, so the child is killed
 * before the folder object is destroyed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/document.hpp"
#include "harness_client.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
using testkit::ordered_json;
using testkit::TempDir;

namespace {

// The copy needs a password to open, because the user password is not blank. The name is fixed, so
// a second call on the same TempDir would aim at the same file. A qpdf failure is recorded but
// does not stop the caller, which still gets the path.
std::string encrypted_copy(const TempDir& d, const std::string& plain) {
    std::string out = d.file("locked.pdf");
    auto r = testkit::run_command("qpdf --encrypt user owner 256 -- " + testkit::shell_quote(plain) + " " +
                                  testkit::shell_quote(out) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
}

// Asks the running harness rather than reading settings.json, so memory and file can be checked
// separately.
ordered_json recent(Harness& h) { return h.call("get_settings", ordered_json::object())["value"]["recentFiles"]; }

}  // namespace

TEST(InspectCommand, RecordsThePathBeforeReplying) {
    TempDir d;
    const std::string a = d.file("a.pdf"), b = d.file("b.pdf");
    testkit::write_file(a, testkit::text_pdf({"one"}));
    testkit::write_file(b, testkit::text_pdf({"two", "three"}));
    testkit::write_file(d.file("broken.pdf"), "%PDF-1.7\nthis is not a document");
    const std::string locked = encrypted_copy(d, a);
    Harness h({"--data-dir", d.file("config/io.lumadoc.Lumadoc")});

    // The spaces around the path must be trimmed before the file is opened, in the reply and in
    // the recorded list.
    auto r = h.call("inspect_pdf_document", {{"path", " " + a + " "}});
    ASSERT_EQ(r["kind"], "json") << r.dump();
    EXPECT_EQ(r["value"]["path"], a);
    EXPECT_EQ(recent(h), ordered_json({a}));

    // Starting from [a], opening b gives [b, a], and opening a again moves it to give [a, b].
    h.call("inspect_pdf_document", {{"path", b}});
    h.call("inspect_pdf_document", {{"path", a}});
    EXPECT_EQ(recent(h), ordered_json({a, b}));  // once, at the front

    // No password is sent, yet inspection succeeds and only reports the encryption, so the path
    // counts as opened.
    r = h.call("inspect_pdf_document", {{"path", locked}});
    ASSERT_EQ(r["kind"], "json") << r.dump();
    EXPECT_EQ(r["value"]["encrypted"], true);
    EXPECT_EQ(recent(h), ordered_json({locked, a, b}));

    // A rejected document must leave the list as it was.
    r = h.call("inspect_pdf_document", {{"path", d.file("broken.pdf")}});
    ASSERT_EQ(r["kind"], "reject");
    EXPECT_EQ(r["value"]["code"], "PDF_INVALID");
    EXPECT_EQ(recent(h), ordered_json({locked, a, b}));

    // The file holds what memory holds.
    auto file = ordered_json::parse(testkit::read_file(d.file("config/io.lumadoc.Lumadoc/settings.json")));
    EXPECT_EQ(file["recentFiles"], ordered_json({locked, a, b}));
}

TEST(ReadPdfBytes, LimitIsTheSizeAndNeverMore) {
    TempDir d;
    testkit::write_file(d.file("ten.bin"), "0123456789");
    // The limit is inclusive: 10 bytes pass with a limit of 10 and are refused with 9.
    auto exact = commands::read_pdf_bytes_checked(d.file("ten.bin"), 10);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, "0123456789");
    auto over = commands::read_pdf_bytes_checked(d.file("ten.bin"), 9);
    ASSERT_FALSE(over);
    // The limit is shown in whole megabytes, so 9 bytes reads as 0 MB; the figure in brackets is
    // the size of the file.
    EXPECT_EQ(over.error().display(), "Invalid argument: PDF file exceeds maximum supported size of 0 MB (10 bytes)");
    // A file whose size said 0 but holds more is refused as soon as it passes that size, well
    // within the limit; an endless one too.
    for (const char* proc : {"/proc/self/status", "/proc/self/pagemap"}) {
        // The limit here is 536870912 bytes, so IO_ERROR shows that the growth was refused and not
        // the size.
        auto grown = commands::read_pdf_bytes_checked(proc, 512u << 20);
        ASSERT_FALSE(grown) << proc;
        EXPECT_EQ(grown.error().code(), "IO_ERROR") << proc;
    }
    EXPECT_EQ(commands::read_pdf_bytes_checked(d.file("nothing"), 10).error().code(), "IO_ERROR");
}

TEST(ReadPdfBytes, OversizedFileRefusedWithItsSize) {
    TempDir d;
    // 536870913 is 512 * 1048576 + 1, one byte over the limit. The wrapper ends this test if the
    // helper fails fatally, which would otherwise only return from the helper.
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("big.pdf"), 536870913));
    Harness h;
    auto r = h.call("read_pdf_bytes", {{"path", d.file("big.pdf")}});
    EXPECT_EQ(r["value"], testkit::rejection("INVALID_ARGUMENT",
                                             "Invalid argument: PDF file exceeds maximum supported size of 512 MB "
                                             "(536870913 bytes)"));
}

TEST(ExportPdfText, CreatesTheFolderFirst) {
    TempDir d;
    const std::string a = d.file("a.pdf");
    testkit::write_file(a, testkit::text_pdf({"Hello page"}));
    const std::string locked = encrypted_copy(d, a);
    Harness h;
    auto r = h.call("export_pdf_text", {{"path", a}, {"outputPath", d.file("out/new/a.md")}, {"format", "markdown"}});
    ASSERT_EQ(r["kind"], "json") << r.dump();
    EXPECT_EQ(r["value"]["outputPath"], d.file("out/new/a.md"));
    EXPECT_NE(testkit::read_file(d.file("out/new/a.md")).find("Hello page"), std::string::npos);

    // The folder is made before the document is opened, so the refusal leaves out2 behind with no
    // file in it.
    r = h.call("export_pdf_text", {{"path", locked}, {"outputPath", d.file("out2/x.txt")}, {"format", "txt"}});
    EXPECT_EQ(r["value"]["code"], "PDF_ENCRYPTED");
    EXPECT_TRUE(testkit::path_exists(d.file("out2")));
    EXPECT_FALSE(testkit::path_exists(d.file("out2/x.txt")));
}

TEST(TrashCommand, MovesIntoTheUsersTrash) {
    TempDir d;
    ::mkdir(d.file("xdg").c_str(), 0700);
    testkit::write_file(d.file("a.pdf"), "a");
    testkit::write_file(d.file("b.pdf"), "b");
    // Both variables point into the temporary folder, so the trash of the person running the tests
    // is not touched.
    Harness h({}, {{"XDG_DATA_HOME", d.file("xdg")}, {"HOME", d.path()}});
    auto r = h.call("trash_pdf_files", {{"paths", {d.file("a.pdf"), " " + d.file("b.pdf")}}});
    ASSERT_EQ(r["kind"], "json") << r.dump();
    EXPECT_EQ(r["value"], ordered_json({d.file("a.pdf"), d.file("b.pdf")}));
    EXPECT_FALSE(testkit::path_exists(d.file("a.pdf")));
    EXPECT_FALSE(testkit::path_exists(d.file("b.pdf")));
    EXPECT_EQ(testkit::read_file(d.file("xdg/Trash/files/a.pdf")), "a");
    EXPECT_EQ(testkit::read_file(d.file("xdg/Trash/files/b.pdf")), "b");
}

TEST(ExtractCommand, AnswersTheText) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), testkit::text_pdf({"alpha", "beta"}));
    Harness h;
    auto r = h.call("extract_pdf_text", {{"path", d.file("a.pdf")}});
    ASSERT_EQ(r["kind"], "json") << r.dump();
    EXPECT_EQ(r["value"]["pageCount"], 2);
    // The array counts from 0, so index 1 is the second page.
    EXPECT_NE(r["value"]["pages"][1]["text"].get<std::string>().find("beta"), std::string::npos);
}
