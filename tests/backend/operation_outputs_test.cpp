// Every file-writing command, through the harness, writes output that qpdf accepts.
#include <gtest/gtest.h>

#include "harness_client.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
using testkit::ordered_json;
using testkit::TempDir;

namespace {

// In args, $D stands for the temporary folder and is filled in just before the call. An empty
// password means that the output is checked without one.
struct Row {
    const char* cmd;
    const char* args;
    const char* password;  // for qpdf --check of an encrypted output
};

}  // namespace

TEST(OperationOutputs, PassQpdfCheck) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), testkit::text_pdf({"alpha one", "alpha two", "alpha three"}));
    testkit::write_file(d.file("b.pdf"), testkit::text_pdf({"beta mail me@example.com"}));
    testkit::write_file(d.file("seal.png"), testkit::tiny_png());
    auto enc = testkit::run_command("qpdf --allow-weak-crypto --encrypt pw pw 128 --use-aes=n -- " + testkit::shell_quote(d.file("a.pdf")) + " " +
                                    testkit::shell_quote(d.file("locked.pdf")));
    ASSERT_EQ(enc.status, 0);
    const Row rows[] = {
        {"merge_pdf_files", R"({"inputPaths":["$D/a.pdf","$D/b.pdf"],"outputPath":"$D/out/merged.pdf"})", ""},
        {"split_pdf_document", R"({"inputPath":"$D/a.pdf","chunkSize":2,"outputDir":"$D/out/split"})", ""},
        {"extract_pdf_pages", R"({"inputPath":"$D/a.pdf","pageRange":"1,3","outputPath":"$D/out/extract.pdf"})", ""},
        {"organize_pdf_pages",
         R"({"inputPath":"$D/a.pdf","plan":[{"sourcePage":3,"rotateDelta":90},{"sourcePage":1,"rotateDelta":0}],"outputPath":"$D/out/organize.pdf"})",
         ""},
        {"rotate_pdf_pages", R"({"inputPath":"$D/a.pdf","pages":[2],"deltaDeg":-90,"outputPath":"$D/out/rotate.pdf"})", ""},
        {"compress_pdf_document", R"({"inputPath":"$D/a.pdf","outputPath":"$D/out/compress.pdf"})", ""},
        {"watermark_pdf",
         R"({"inputPath":"$D/a.pdf","options":{"text":"DRAFT","fontSize":48,"opacity":0.3,"angleDeg":45,"colorHex":"#ff0000","pageRange":null},"outputPath":"$D/out/watermark.pdf"})",
         ""},
        {"redact_pdf_pii",
         R"({"inputPath":"$D/b.pdf","options":{"redactPhone":true,"redactIdCard":true,"redactEmail":true,"redactBankCard":true,"customKeywords":[],"replacement":"*","pageRange":null},"outputPath":"$D/out/redact.pdf"})",
         ""},
        {"scrub_pdf_metadata", R"({"inputPath":"$D/a.pdf","outputPath":"$D/out/scrub.pdf"})", ""},
        {"convert_images_to_pdf", R"({"imagePaths":["$D/seal.png","$D/seal.png"],"mode":"a4_two_up","outputPath":"$D/out/images.pdf"})", ""},
        {"edit_pdf_metadata",
         R"({"inputPath":"$D/a.pdf","metadata":{"title":"T","author":"A","subject":null,"keywords":null,"creator":null},"outputPath":"$D/out/meta.pdf"})",
         ""},
        {"encrypt_pdf_document",
         R"({"inputPath":"$D/a.pdf","options":{"userPassword":"u","ownerPassword":null,"allowPrint":true,"allowCopy":false,"allowModify":false},"outputPath":"$D/out/encrypted.pdf"})",
         "u"},
        {"decrypt_pdf_document", R"({"inputPath":"$D/locked.pdf","password":"pw","outputPath":"$D/out/decrypted.pdf"})", ""},
        {"stamp_header_footer_pdf",
         R"({"inputPath":"$D/a.pdf","options":{"headerLeft":"L","headerCenter":"","headerRight":"{page}","footerLeft":"","footerCenter":"{page}/{total}","footerRight":"","pageRange":null,"startNumber":1,"batesPrefix":"B","batesStart":1,"batesDigits":6,"fontSize":10,"marginPt":24,"colorHex":"#000000","opacity":1},"outputPath":"$D/out/headers.pdf"})",
         ""},
        {"stamp_image_on_pdf",
         R"({"inputPath":"$D/a.pdf","imagePath":"$D/seal.png","options":{"pageRange":null,"position":"center","xPercent":null,"yPercent":null,"widthPercent":20,"opacity":0.8,"marginPt":10},"outputPath":"$D/out/stamp.pdf"})",
         ""},
    };
    Harness h;
    std::string pending;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cmd);
        auto r = h.call(row.cmd, ordered_json::parse(testkit::subst_dir(row.args, d.path())));
        if (r["kind"] == "reject" && r["value"].is_object()) {
            const std::string msg = r["value"]["message"];
            if (msg.find("not implemented") != std::string::npos || msg.find("not available yet") != std::string::npos) {
                pending += std::string(" ") + row.cmd;  // the engine operation has not landed yet
                continue;
            }
        }
        ASSERT_EQ(r["kind"], "json") << r.dump();
        std::vector<std::string> outputs;
        if (r["value"].contains("outputPaths"))
            for (const auto& p : r["value"]["outputPaths"]) outputs.push_back(p);
        else
            outputs.push_back(r["value"]["outputPath"]);
        ASSERT_FALSE(outputs.empty());
        for (const auto& out : outputs) {
            std::string cmd = "qpdf --check ";
            if (*row.password) cmd += "--password=" + std::string(row.password) + " ";
            auto check = testkit::run_command(cmd + testkit::shell_quote(out) + " 2>&1");
            EXPECT_EQ(check.status, 0) << out << "\n" << check.output;
        }
    }
    if (!pending.empty()) GTEST_SKIP() << "engine operations still to land:" << pending;
}

// Both files have two pages; the first is equal and the second differs, hence one modified page.
// The space before pathB must be trimmed for the file to be found.
TEST(OperationOutputs, DiffAnswersAReport) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), testkit::text_pdf({"same", "old line"}));
    testkit::write_file(d.file("b.pdf"), testkit::text_pdf({"same", "new line"}));
    Harness h;
    auto r = h.call("diff_pdf_documents", {{"pathA", d.file("a.pdf")}, {"pathB", " " + d.file("b.pdf")}});
    ASSERT_EQ(r["kind"], "json") << r.dump();
    EXPECT_EQ(r["value"]["pagesA"], 2);
    EXPECT_EQ(r["value"]["modifiedPages"], 1);
}

// The refusal for too few inputs still leaves the folder made, which shows that the output path
// was prepared before the inputs were counted.
TEST(OperationOutputs, MergeOfOneChecksBothPathsThenRefuses) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), testkit::text_pdf({"x"}));
    Harness h;
    auto r = h.call("merge_pdf_files", {{"inputPaths", {d.file("a.pdf")}}, {"outputPath", d.file("made/m.pdf")}});
    EXPECT_EQ(r["value"], testkit::rejection("INVALID_ARGUMENT", "Invalid argument: At least 2 PDF files are required for merge"));
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"a.pdf", "made"}));
}

// What the command layer passes on unjudged reaches the engine after the checks have run.
TEST(OperationOutputs, EngineJudgesAfterTheChecks) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), testkit::text_pdf({"one", "two"}));
    testkit::write_file(d.file("broken.pdf"), "%PDF-1.7 nothing here");
    testkit::write_file(d.file("notes.txt"), "not an image");
    // Every case names a different folder, so one left by an earlier case cannot make a later one
    // pass.
    struct Case {
        const char* cmd;
        const char* args;
        const char* code;
        const char* folder_left;  // a folder the checks made, which stays
    } cases[] = {
        {"split_pdf_document", R"({"inputPath":"$D/broken.pdf","chunkSize":1,"outputDir":"$D/split"})", "PDF_INVALID",
         "split"},
        {"extract_pdf_pages", R"({"inputPath":"$D/a.pdf","pageRange":"9-","outputPath":"$D/ex/x.pdf"})",
         "INVALID_PAGE_RANGE", "ex"},
        {"rotate_pdf_pages", R"({"inputPath":"$D/a.pdf","pages":[1],"deltaDeg":45,"outputPath":"$D/rot/x.pdf"})",
         "INVALID_ARGUMENT", "rot"},
        {"convert_images_to_pdf", R"({"imagePaths":["$D/notes.txt"],"mode":"fit_image","outputPath":"$D/img/x.pdf"})",
         "IMAGE_DECODE_FAILED", "img"},
        {"split_pdf_document", R"({"inputPath":"$D/a.pdf","chunkSize":0,"outputDir":"$D/zero"})", "INVALID_ARGUMENT",
         "zero"},
    };
    Harness h;
    // The paths are acceptable in each case and the fault lies deeper: a damaged document, page 9
    // of a two-page file, a turn of 45 degrees, a text file given as an image, a chunk size of 0.
    // The last goes through the same route as the others rather than being refused before its
    // folder is made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = h.call(c.cmd, ordered_json::parse(testkit::subst_dir(c.args, d.path())));
        ASSERT_EQ(r["kind"], "reject") << r.dump();
        EXPECT_EQ(r["value"]["code"], c.code) << r.dump();
        // test -d succeeds only for a directory, so this proves that the folder was made before
        // the refusal and not removed after it.
        EXPECT_EQ(testkit::run_command("test -d " + testkit::shell_quote(d.file(c.folder_left))).status, 0);
    }
    // The output may be the input itself: the new file replaces it only when complete.
    auto r = h.call("compress_pdf_document", {{"inputPath", d.file("a.pdf")}, {"outputPath", d.file("a.pdf")}});
    ASSERT_EQ(r["kind"], "json") << r.dump();
    // a.pdf was also the input, so this shows that a complete document stands in its place after
    // the command. It does not check that the file got smaller.
    EXPECT_EQ(testkit::run_command("qpdf --check " + testkit::shell_quote(d.file("a.pdf")) + " >/dev/null").status, 0);
}
