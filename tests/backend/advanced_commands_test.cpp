/*
 * Exercises image previews, text export, saving of rendered pages and the bounded reading of byte
 * lists, pinning exact error text as well as results. Most tests fill a temporary folder, send a
 * named command through the harness and compare the reply's kind and value; the size bound on
 * saved images and the body parser are reached by direct calls instead. The order of checks is
 * part of what is pinned, so some inputs are wrong in two ways and the error returned shows which
 * check came first.
 */
#include <gtest/gtest.h>

#include "commands/advanced.hpp"
#include "commands/body.hpp"
#include "harness_client.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
using testkit::ordered_json;
using testkit::TempDir;

namespace {

// Only the beginnings of image files, not pictures that could be decoded. The saving tests expect
// them to be accepted, so they depend on the command judging the leading bytes alone.
const std::vector<int> kPngBytes = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
const std::vector<int> kJpegBytes = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2};

}  // namespace

// The previewed files hold plain text, so a raw reply also shows that the command passes bytes
// through without decoding them as an image.
TEST(ImagePreview, ExtensionsSizesAndOrder) {
    TempDir d;
    // Each file contains its own name, so a reply carrying another file's bytes would be noticed.
    for (const char* name : {"seal.PNG", "seal.gif", "seal", ".png", "x.jpeg", "y.webp", "z.bmp", "w.jpg", "dot."})
        testkit::write_file(d.file(name), std::string("img:") + name);
    // Sparse files reach the sizes around the limit without writing all that data. 25 * 1024 *
    // 1024 is 26214400, which makes big.png one byte too large and limit.png exactly as large as
    // allowed.
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("big.png"), 26214401));
    ASSERT_NO_FATAL_FAILURE(testkit::make_sparse_file(d.file("limit.png"), 26214400));

    const auto unsupported = testkit::rejection("INVALID_ARGUMENT", "Invalid argument: Unsupported image extension for preview");
    Harness h;
    for (const char* ok : {"seal.PNG", "x.jpeg", "y.webp", "z.bmp", "w.jpg"}) {
        auto r = h.call("read_image_preview_bytes", {{"path", d.file(ok)}});
        ASSERT_EQ(r["kind"], "raw") << ok << r.dump();
        EXPECT_EQ(testkit::base64_decode(r["base64"]), std::string("img:") + ok);
    }
    // A leading dot does not start an extension here, so ".png" counts as having none, and "dot."
    // has an empty one. The page-saving command judges by the name's ending and accepts ".png".
    for (const char* bad : {"seal.gif", "seal", ".png", "dot."})
        EXPECT_EQ(h.call("read_image_preview_bytes", {{"path", d.file(bad)}})["value"], unsupported) << bad;
    // This path is missing and also has an unsupported extension; the code returned shows that
    // existence is checked first.
    EXPECT_EQ(h.call("read_image_preview_bytes", {{"path", d.file("missing.gif")}})["value"]["code"], "FILE_NOT_FOUND");
    EXPECT_EQ(h.call("read_image_preview_bytes", {{"path", d.file("big.png")}})["value"],
              testkit::rejection("INVALID_ARGUMENT", "Invalid argument: Image preview exceeds 25 MB limit"));
    // The limit is inclusive, and the decoded length shows that the file arrives whole.
    auto at_limit = h.call("read_image_preview_bytes", {{"path", d.file("limit.png")}});
    ASSERT_EQ(at_limit["kind"], "raw");
    EXPECT_EQ(testkit::base64_decode(at_limit["base64"]).size(), 26214400u);
}

TEST(ExportTextFile, WritesTheTextAsSent) {
    TempDir d;
    Harness h;
    // The folder "new" does not exist yet, so success requires the command to create it. Empty
    // content is legal and still leaves a file, of zero bytes.
    auto r = h.call("export_text_file", {{"outputPath", d.file("new/empty.md")}, {"content", ""}});
    ASSERT_EQ(r["kind"], "json") << r.dump();
    EXPECT_EQ(r["value"], ordered_json({{"outputPath", d.file("new/empty.md")},
                                        {"outputPaths", {d.file("new/empty.md")}},
                                        {"pageCount", 0},
                                        {"fileSize", 0},
                                        {"summary", "Exported text report"}}));
    EXPECT_EQ(testkit::read_file(d.file("new/empty.md")), "");
    // Mixed line endings and two three-byte characters make newline translation or re-encoding
    // visible. The expected fileSize is text.size(), which counts bytes, not characters.
    const std::string text = "# Report\r\nline two\n\xe4\xb8\xad\xe6\x96\x87";
    // The blank before the path must be trimmed, since the file is read back from the path without
    // it.
    r = h.call("export_text_file", {{"outputPath", " " + d.file("r.md")}, {"content", text}});
    EXPECT_EQ(r["value"]["fileSize"], text.size());
    EXPECT_EQ(testkit::read_file(d.file("r.md")), text);
}

TEST(SavePageImage, NameSizeAndSignatureChecks) {
    TempDir d;
    // The rows sit on both sides of each rule. 176 letters plus ".png" make 180 characters and
    // pass, while 177 make 181 and are refused. short.png holds seven bytes of the PNG start, so a
    // partial match does not count, and the last two rows pair a valid header with the other
    // format's extension.
    struct Case {
        std::string name;
        std::vector<int> bytes;
        std::string code;     // empty: written
        std::string message;  // the detail, or the file name written
    } cases[] = {
        {"  page-1.PNG ", kPngBytes, "", "page-1.PNG"},
        {"p.jpeg", kJpegBytes, "", "p.jpeg"},
        {"p2.JPG", kJpegBytes, "", "p2.JPG"},
        {".png", kPngBytes, "", ".png"},
        {std::string(176, 'a') + ".png", kPngBytes, "", std::string(176, 'a') + ".png"},
        {std::string(177, 'a') + ".png", kPngBytes, "INVALID_ARGUMENT", "Unsafe or invalid image file name"},
        {"", kPngBytes, "INVALID_ARGUMENT", "Unsafe or invalid image file name"},
        {"   ", kPngBytes, "INVALID_ARGUMENT", "Unsafe or invalid image file name"},
        {"a/b.png", kPngBytes, "INVALID_ARGUMENT", "Unsafe or invalid image file name"},
        {"a\\b.png", kPngBytes, "INVALID_ARGUMENT", "Unsafe or invalid image file name"},
        {"c:b.png", kPngBytes, "INVALID_ARGUMENT", "Unsafe or invalid image file name"},
        {"page..png", kPngBytes, "INVALID_ARGUMENT", "Unsafe or invalid image file name"},
        {"..", kPngBytes, "INVALID_ARGUMENT", "Unsafe or invalid image file name"},
        {".", kPngBytes, "INVALID_ARGUMENT", "Image file name must be a single path segment"},
        {"page.gif", kPngBytes, "INVALID_ARGUMENT", "Image file name must end with .png, .jpg, or .jpeg"},
        {"png", kPngBytes, "INVALID_ARGUMENT", "Image file name must end with .png, .jpg, or .jpeg"},
        {"empty.png", {}, "INVALID_ARGUMENT", "Rendered image buffer is empty or exceeds size limit"},
        {"short.png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, "IMAGE_DECODE_FAILED",
         "Image bytes do not match PNG or JPEG header"},
        {"page-1.jpg", kPngBytes, "IMAGE_DECODE_FAILED", "Image bytes do not match PNG or JPEG header"},
        {"page-1.png", kJpegBytes, "IMAGE_DECODE_FAILED", "Image bytes do not match PNG or JPEG header"},
    };
    Harness h;
    int n = 0;
    for (const auto& c : cases) {
        // A new folder for each case keeps anything left by one row from helping the next one
        // pass.
        const std::string dir = d.file("out" + std::to_string(++n));
        auto r = h.call("save_rendered_page_image", {{"outputDir", dir}, {"fileName", c.name}, {"bytes", c.bytes}});
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(testkit::path_exists(dir));  // the folder is made before the name is judged, and stays
        if (c.code.empty()) {
            ASSERT_EQ(r["kind"], "json") << r.dump();
            // The reply is the full path, with the name's outer spaces gone but its letter case
            // kept.
            EXPECT_EQ(r["value"], dir + "/" + c.message);
            EXPECT_EQ(testkit::read_file(dir + "/" + c.message).size(), c.bytes.size());
        } else {
            ASSERT_EQ(r["kind"], "reject");
            // The table holds only the detail; the text in front of it follows from the error
            // code.
            const std::string prefix = c.code == "IMAGE_DECODE_FAILED" ? "Failed to decode image: " : "Invalid argument: ";
            EXPECT_EQ(r["value"], testkit::rejection(c.code, prefix + c.message));
        }
    }
}

// Calls the writer directly, which allows a count past the bound without sending that many bytes.
TEST(SavePageImage, ByteCountPastTheBoundIsRefusedAfterTheName) {
    commands::ByteList over;
    // data and count are independent: data is what was stored, count is how many elements were
    // read. Eight stored bytes with a count one past the bound must be refused, so the check has
    // to use count.
    over.data.assign(8, 0);
    over.count = commands::kRenderedImageMaxBytes + 1;
    auto r = commands::write_rendered_page_image("/nonexistent", "p.png", over);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "Rendered image buffer is empty or exceeds size limit");
    // Name and count are both wrong here, and the name's error must win.
    EXPECT_EQ(commands::write_rendered_page_image("/nonexistent", "p.gif", over).error().detail(),
              "Image file name must end with .png, .jpg, or .jpeg");
}

// The byte list is read while parsing, stored only up to the bound, and the rest still checked.
TEST(BodyStreaming, BytesAreBoundedWhileReading) {
    using commands::Body;
    using commands::parse_body;
    // The last argument is the storage bound. Of five elements the first three are kept and all
    // five counted. The nested list holds 300, which would be an error if it were streamed as
    // bytes too.
    auto p = parse_body(Body::json(R"({"a":1,"bytes":[1,2,3,4,5],"b":[{"bytes":[300]}]})"), "bytes", 3);
    // streamed has two levels: the outer one tells whether the key held a list, the inner one
    // whether its elements were valid bytes.
    ASSERT_TRUE(p.streamed && *p.streamed);
    EXPECT_EQ((*p.streamed)->data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ((*p.streamed)->count, 5u);
    EXPECT_TRUE((*p.streamed)->over_limit());
    // The streamed list must not appear in the parsed value as well, or the bound would save no
    // memory.
    EXPECT_FALSE(p.value.contains("bytes"));
    EXPECT_EQ(p.value["b"][0]["bytes"][0], 300);  // only the top level streams

    // The message quotes the first bad element, so 999999 is reported and the text after it is
    // not. Spelling decides the type: 1.0 is a floating point number although it is whole. 2^64 no
    // longer fits 64 bits but keeps its digits in the message, and 1e300 is written out with 300
    // zeros.
    struct Case {
        const char* body;
        std::string error;
    } bad[] = {
        {R"({"bytes":[1,256]})", "invalid value: integer `256`, expected u8"},
        {R"({"bytes":[1,-3]})", "invalid value: integer `-3`, expected u8"},
        {R"({"bytes":[1.0]})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"bytes":[[1]]})", "invalid type: sequence, expected u8"},
        {R"({"bytes":[{"x":1}]})", "invalid type: map, expected u8"},
        {R"({"bytes":[null]})", "invalid type: null, expected u8"},
        {R"({"bytes":[1,2,999999,"s"]})", "invalid value: integer `999999`, expected u8"},
        {R"({"bytes":[18446744073709551616]})", "invalid value: integer `18446744073709551616`, expected u8"},
        {R"({"bytes":[1e300]})", "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u8"},
    };
    for (const auto& c : bad) {
        auto q = parse_body(Body::json(c.body), "bytes", 100);
        // A bad element leaves the outer level set and puts the error in the inner one.
        ASSERT_TRUE(q.streamed) << c.body;
        ASSERT_FALSE(*q.streamed) << c.body;
        EXPECT_EQ(q.streamed->error(), c.error);
    }
    auto zero = parse_body(Body::json(R"({"bytes":[-0,7]})"), "bytes", 100);
    ASSERT_TRUE(zero.streamed && *zero.streamed);
    EXPECT_EQ((*zero.streamed)->data, (std::vector<uint8_t>{0, 7}));  // 0 written with a sign

    // A repeated key keeps its last value, whichever form each took.
    auto last_array = parse_body(Body::json(R"({"bytes":"x","bytes":[7]})"), "bytes", 10);
    ASSERT_TRUE(last_array.streamed && *last_array.streamed);
    EXPECT_EQ((*last_array.streamed)->data, std::vector<uint8_t>{7});
    auto last_text = parse_body(Body::json(R"({"bytes":[7],"bytes":"x"})"), "bytes", 10);
    // The later text replaces the list streamed before it, so the outer level is empty again.
    EXPECT_FALSE(last_text.streamed);
    EXPECT_EQ(last_text.value["bytes"], "x");

    // The text ends before the object closes. The parse error takes over, and the two bytes
    // already read are not offered as a result.
    auto broken = parse_body(Body::json(R"({"bytes":[1,2)"), "bytes", 10);
    EXPECT_TRUE(broken.parse_error);
    EXPECT_FALSE(broken.streamed);
}

TEST(ThinAdvancedCommands, PathChecksInRowOrder) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), testkit::text_pdf({"x"}));
    Harness h;
    // Both files are missing, so the path in the error shows that pathA is checked first.
    auto r = h.call("diff_pdf_documents", {{"pathA", d.file("missing.pdf")}, {"pathB", d.file("also-missing.pdf")}});
    EXPECT_EQ(r["value"], testkit::rejection("FILE_NOT_FOUND", "File not found: " + d.file("missing.pdf")));
    // The input exists but the password has the wrong type, so decoding the arguments fails.
    r = h.call("decrypt_pdf_document", {{"inputPath", d.file("a.pdf")}, {"password", 1}, {"outputPath", d.file("o/x.pdf")}});
    EXPECT_EQ(r["value"], "invalid args `password` for command `decrypt_pdf_document`: invalid type: integer `1`, "
                          "expected a string");
    // That failure must come before any output folder is made.
    EXPECT_FALSE(testkit::path_exists(d.file("o")));
}
