// The command road through the real dispatcher, driven over the harness's line protocol.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "harness_client.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::Harness;
using testkit::ordered_json;
using testkit::TempDir;

namespace {

// One request and the reply it must get. The strings are raw JSON so that a row can hold spellings
// a JSON library would normalise, such as -0, 2.0 or a repeated key.
struct Row {
    // Shown when a check fails; many rows share a command, so this label is what identifies the
    // row.
    const char* what;
    const char* cmd;
    const char* args;      // JSON text of the body, $D standing for the test folder
    const char* kind;      // json, raw, reject
    // Rejections come in two shapes. An unknown command or an argument that cannot be decoded
    // gives a plain string, while an error raised by the command itself gives an object with code
    // and message. A row therefore also pins how far its request got.
    const char* expected;  // JSON text of the value; for raw, the file in $D whose bytes come back
};

const std::string kFrame = "invalid args `";

}  // namespace

// Sends the whole table to one harness process before reading any reply, then matches replies to
// rows by id, so the order of answers does not matter. The rows share one folder: none may change
// a.pdf or create a folder that is checked as absent at the end. Together they pin the order of
// work: the name is looked up, the arguments are decoded, the inputs are checked, and only then is
// an output folder made.
TEST(Dispatch, RequestTable) {
    TempDir d;
    // A real one-page PDF, so that a rejected row fails because of the argument under test and not
    // because of its input.
    testkit::write_file(d.file("a.pdf"), testkit::text_pdf({"one"}));
    // Reading bytes applies no PDF check, and this file's row proves it by getting the text back
    // unchanged.
    testkit::write_file(d.file("notes.txt"), "plain text, not a PDF");
    ::mkdir(d.file("folder").c_str(), 0755);
    // Numbers are judged by spelling first and range second. 2.0 is refused for a u32 because it
    // is written as floating point. 4294967296 is one more than a u32 can hold,
    // 18446744073709551616 is 2^64, and -9223372036854775809 is one below the smallest i64; the
    // messages keep all their digits. -0 decodes to 0 and then meets the command's own rule that
    // chunkSize be at least 1, which is why that row expects an error object and not a plain
    // string.
    const Row rows[] = {
        {"letter case", "Get_settings", "{}", "reject", R"("Command Get_settings not found")"},
        {"trailing space", "get_settings ", "{}", "reject", R"("Command get_settings  not found")"},
        {"hyphen", "read-pdf-bytes", R"({"path":"$D/a.pdf"})", "reject", R"("Command read-pdf-bytes not found")"},
        {"channel", "get_distribution_channel", "{}", "json", R"("direct")"},
        {"no launch paths", "take_launch_paths", "{}", "json", "[]"},
        {"missing outputPath before inputs are checked", "merge_pdf_files", R"({"inputPaths":["$D/missing.pdf"]})",
         "reject",
         R"("invalid args `outputPath` for command `merge_pdf_files`: command merge_pdf_files missing required key outputPath")"},
        {"null for text", "read_pdf_bytes", R"({"path":null})", "reject",
         R"("invalid args `path` for command `read_pdf_bytes`: invalid type: null, expected a string")"},
        {"number for text", "extract_pdf_text", R"({"path":7})", "reject",
         R"("invalid args `path` for command `extract_pdf_text`: invalid type: integer `7`, expected a string")"},
        {"negative u32", "split_pdf_document", R"({"inputPath":"$D/a.pdf","chunkSize":-1,"outputDir":"$D/s"})", "reject",
         R"("invalid args `chunkSize` for command `split_pdf_document`: invalid value: integer `-1`, expected u32")"},
        {"fractional u32", "split_pdf_document", R"({"inputPath":"$D/a.pdf","chunkSize":2.5,"outputDir":"$D/s"})",
         "reject",
         R"("invalid args `chunkSize` for command `split_pdf_document`: invalid type: floating point `2.5`, expected u32")"},
        {"whole number written with a fraction", "split_pdf_document",
         R"({"inputPath":"$D/a.pdf","chunkSize":2.0,"outputDir":"$D/s"})", "reject",
         R"("invalid args `chunkSize` for command `split_pdf_document`: invalid type: floating point `2.0`, expected u32")"},
        {"2^32", "split_pdf_document", R"({"inputPath":"$D/a.pdf","chunkSize":4294967296,"outputDir":"$D/s"})", "reject",
         R"("invalid args `chunkSize` for command `split_pdf_document`: invalid value: integer `4294967296`, expected u32")"},
        {"null u32", "split_pdf_document", R"({"inputPath":"$D/a.pdf","chunkSize":null,"outputDir":"$D/s"})", "reject",
         R"("invalid args `chunkSize` for command `split_pdf_document`: invalid type: null, expected u32")"},
        {"u32 zero written with a sign is read as 0", "split_pdf_document",
         R"({"inputPath":"$D/a.pdf","chunkSize":-0,"outputDir":"$D/zero"})", "reject",
         R"({"code":"INVALID_ARGUMENT","message":"Invalid argument: chunkSize must be >= 1"})"},
        {"integer beyond 64 bits", "split_pdf_document",
         R"({"inputPath":"$D/a.pdf","chunkSize":18446744073709551616,"outputDir":"$D/s"})", "reject",
         R"("invalid args `chunkSize` for command `split_pdf_document`: invalid value: integer `18446744073709551616`, expected u32")"},
        {"negative integer beyond 64 bits", "rotate_pdf_pages",
         R"({"inputPath":"$D/a.pdf","pages":[1],"deltaDeg":-9223372036854775809,"outputPath":"$D/r.pdf"})", "reject",
         R"("invalid args `deltaDeg` for command `rotate_pdf_pages`: invalid value: integer `-9223372036854775809`, expected i64")"},
        {"fractional i64", "rotate_pdf_pages",
         R"({"inputPath":"$D/a.pdf","pages":[1],"deltaDeg":90.5,"outputPath":"$D/r.pdf"})", "reject",
         R"("invalid args `deltaDeg` for command `rotate_pdf_pages`: invalid type: floating point `90.5`, expected i64")"},
        {"negative page number", "rotate_pdf_pages",
         R"({"inputPath":"$D/a.pdf","pages":[1,-2],"deltaDeg":90,"outputPath":"$D/r.pdf"})", "reject",
         R"("invalid args `pages` for command `rotate_pdf_pages`: invalid value: integer `-2`, expected u32")"},
        {"byte 256", "save_rendered_page_image", R"({"outputDir":"$D/img","fileName":"p.png","bytes":[137,80,256]})",
         "reject",
         R"("invalid args `bytes` for command `save_rendered_page_image`: invalid value: integer `256`, expected u8")"},
        {"negative byte", "save_rendered_page_image", R"({"outputDir":"$D/img","fileName":"p.png","bytes":[-1]})",
         "reject",
         R"("invalid args `bytes` for command `save_rendered_page_image`: invalid value: integer `-1`, expected u8")"},
        {"bytes not a list", "save_rendered_page_image", R"({"outputDir":"$D/img","fileName":"p.png","bytes":"abc"})",
         "reject",
         R"("invalid args `bytes` for command `save_rendered_page_image`: invalid type: string \"abc\", expected a sequence")"},
        {"unknown enum value", "export_pdf_text", R"({"path":"$D/a.pdf","outputPath":"$D/t/x.md","format":"md"})",
         "reject",
         R"("invalid args `format` for command `export_pdf_text`: unknown variant `md`, expected `txt` or `markdown`")"},
        {"option record missing a field", "redact_pdf_pii",
         R"({"inputPath":"$D/a.pdf","options":{"replacement":"x"},"outputPath":"$D/w.pdf"})", "reject",
         R"("invalid args `options` for command `redact_pdf_pii`: missing field `redactPhone`")"},
        {"unknown image mode", "convert_images_to_pdf",
         R"({"imagePaths":["$D/a.pdf"],"mode":"a5","outputPath":"$D/c/c.pdf"})", "reject",
         R"("invalid args `mode` for command `convert_images_to_pdf`: unknown variant `a5`, expected one of `fit_image`, `a4_single`, `a4_two_up`, `a4_four_up`")"},
        {"watermark options missing a field", "watermark_pdf",
         R"({"inputPath":"$D/a.pdf","options":{"text":"x"},"outputPath":"$D/w/w.pdf"})", "reject",
         R"("invalid args `options` for command `watermark_pdf`: missing field `fontSize`")"},
        {"missing image of a stamp", "stamp_image_on_pdf",
         R"({"inputPath":"$D/a.pdf","imagePath":"$D/seal.png","options":{"position":"center","widthPercent":20,"opacity":1,"marginPt":10},"outputPath":"$D/st/o.pdf"})",
         "reject", R"({"code":"FILE_NOT_FOUND","message":"File not found: $D/seal.png"})"},
        {"plan element missing a field", "organize_pdf_pages",
         R"({"inputPath":"$D/a.pdf","plan":[{"sourcePage":1}],"outputPath":"$D/o.pdf"})", "reject",
         R"("invalid args `plan` for command `organize_pdf_pages`: missing field `rotateDelta`")"},
        {"settings zoom null", "save_settings", R"({"settings":{"defaultZoom":null}})", "reject",
         R"("invalid args `settings` for command `save_settings`: invalid type: null, expected f64")"},
        {"settings missing", "save_settings", R"({})", "reject",
         R"("invalid args `settings` for command `save_settings`: command save_settings missing required key settings")"},
        {"repeated key takes the last value", "read_pdf_bytes", R"({"path":"$D/missing.pdf","path":"$D/a.pdf"})", "raw",
         "a.pdf"},
        {"extra keys ignored", "read_pdf_bytes", R"({"path":"$D/a.pdf","outputPath":5,"x":{"y":[]}})", "raw", "a.pdf"},
        {"path trimmed", "read_pdf_bytes", R"({"path":"  $D/a.pdf\t"})", "raw", "a.pdf"},
        {"any file is read", "read_pdf_bytes", R"({"path":"$D/notes.txt"})", "raw", "notes.txt"},
        {"folder is not a file", "read_pdf_bytes", R"({"path":"$D/folder"})", "reject",
         R"({"code":"FILE_NOT_FOUND","message":"File not found: $D/folder"})"},
        {"spaces around a missing file", "read_pdf_bytes", R"({"path":"  $D/nope.pdf "})", "reject",
         R"({"code":"FILE_NOT_FOUND","message":"File not found: $D/nope.pdf"})"},
        {"empty path", "extract_pdf_text", R"({"path":" "})", "reject",
         R"({"code":"INVALID_ARGUMENT","message":"Invalid argument: Input file path must not be empty"})"},
        {"NUL in path", "extract_pdf_text", R"({"path":"$D/a.pdf\u0000x"})", "reject",
         R"({"code":"INVALID_ARGUMENT","message":"Invalid argument: Input file path must not be empty"})"},
        {"second of three inputs missing", "merge_pdf_files",
         R"({"inputPaths":["$D/a.pdf","$D/missing.pdf","$D/alsomissing.pdf"],"outputPath":"$D/never/out.pdf"})", "reject",
         R"({"code":"FILE_NOT_FOUND","message":"File not found: $D/missing.pdf"})"},
        {"body not an object", "extract_pdf_text", R"([1,2])", "reject",
         R"("invalid args `path` for command `extract_pdf_text`: command extract_pdf_text missing required key path")"},
        {"trash of nothing", "trash_pdf_files", R"({"paths":[]})", "json", "[]"},
        {"trash list with a missing second", "trash_pdf_files", R"({"paths":["$D/a.pdf","$D/missing.pdf"]})", "reject",
         R"({"code":"FILE_NOT_FOUND","message":"File not found: $D/missing.pdf"})"},
    };

    Harness h;
    int id = 0;
    for (const auto& row : rows) {
        // Each line is written by hand so repeated keys reach the dispatcher as sent.
        std::string line = "{\"id\":" + std::to_string(++id) + ",\"cmd\":" + ordered_json(row.cmd).dump() +
                           ",\"args\":" + testkit::subst_dir(row.args, d.path()) + "}";
        // No reply is awaited here, so requests may overlap inside the harness.
        h.send_line(line);
    }
    std::map<int, ordered_json> replies;
    // Finishing returns the replies not yet read and the exit status, and the status shows that no
    // request brought the process down.
    auto [rest, status] = h.finish();
    EXPECT_EQ(status, 0);
    // Indexing by id puts the answers back in table order.
    for (auto& r : rest) replies[r["id"].get<int>()] = r;
    // A lost reply leaves the map smaller than the table. Stopping here avoids a run of misleading
    // failures below.
    ASSERT_EQ(replies.size(), std::size(rows));
    // Counting restarts so that ids advance in step with the rows, just as they did while sending.
    // Both loops must go through the table in the same order.
    id = 0;
    for (const auto& row : rows) {
        const auto& r = replies[++id];
        SCOPED_TRACE(row.what);
        EXPECT_EQ(r["kind"], row.kind) << r.dump();
        // For raw rows expected names a file whose bytes must match. For the others both sides are
        // parsed JSON, so spacing is irrelevant, and $D is replaced in the expected text as it was
        // in the request.
        if (std::string(row.kind) == "raw")
            EXPECT_EQ(testkit::base64_decode(r["base64"]), testkit::read_file(d.file(row.expected)));
        else
            EXPECT_EQ(r["value"], ordered_json::parse(testkit::subst_dir(row.expected, d.path())));
    }
    EXPECT_FALSE(testkit::path_exists(d.file("never")));  // the output check never ran
    EXPECT_FALSE(testkit::path_exists(d.file("img")));    // decoding failed before the folder check
    // Every split row that names this folder fails while chunkSize is decoded. The -0 row gets
    // past decoding and uses a folder of its own, "zero", which is not checked here.
    EXPECT_FALSE(testkit::path_exists(d.file("s")));
    // The unknown text format is refused before its output folder is made.
    EXPECT_FALSE(testkit::path_exists(d.file("t")));
    // The same holds for the unknown image mode.
    EXPECT_FALSE(testkit::path_exists(d.file("c")));
    // The incomplete watermark options stop that request during decoding, too.
    EXPECT_FALSE(testkit::path_exists(d.file("w")));
    // This row decodes well and fails on the missing stamp image, so input files are checked
    // before the output folder is created.
    EXPECT_FALSE(testkit::path_exists(d.file("st")));
    EXPECT_TRUE(testkit::path_exists(d.file("a.pdf")));   // the refused Trash call moved nothing
}

// The list is written out by hand, so renaming or removing a command breaks this test. A new
// command has to be added here to be covered.
TEST(Dispatch, EveryProgramCommandIsKnownByItsExactName) {
    for (const char* name :
         {"get_settings", "save_settings", "take_launch_paths", "get_distribution_channel", "inspect_pdf_document",
          "read_pdf_bytes", "extract_pdf_text", "export_pdf_text", "trash_pdf_files", "merge_pdf_files",
          "split_pdf_document", "extract_pdf_pages", "organize_pdf_pages", "rotate_pdf_pages", "compress_pdf_document",
          "watermark_pdf", "redact_pdf_pii", "scrub_pdf_metadata", "convert_images_to_pdf", "edit_pdf_metadata",
          "encrypt_pdf_document", "decrypt_pdf_document", "diff_pdf_documents", "stamp_header_footer_pdf",
          "stamp_image_on_pdf", "read_image_preview_bytes", "export_text_file", "save_rendered_page_image"})
        EXPECT_TRUE(commands::is_program_command(name)) << name;
    // Near misses must fail: the comparison folds no letter case and trims no newline. A plugin's
    // command is not one of the program's own, and neither is the empty name.
    for (const char* other : {"plugin:dialog|open", "", "GET_SETTINGS", "get_settings\n"})
        EXPECT_FALSE(commands::is_program_command(other)) << other;
}

// A body of raw bytes has no keys. Commands that need an argument must say that a bytes payload
// was used, which differs from the message for a missing key, while a command without arguments
// answers as usual.
TEST(Dispatch, RawBodies) {
    Harness h;
    h.send_line(R"({"id":1,"cmd":"read_pdf_bytes","rawBody":"AAEC"})");
    h.send_line(R"({"id":2,"cmd":"get_settings","rawBody":"AAEC"})");
    h.send_line(R"({"id":3,"cmd":"save_settings","rawBody":"AAEC"})");
    // Sent between valid requests, so the answer to request 4 shows that one unreadable line does
    // not end the session.
    h.send_line("this is not JSON");
    // This request has no args member at all, which is enough for a command that takes none.
    h.send_line(R"({"id":4,"cmd":"get_distribution_channel"})");
    // Replies are awaited by id, which need not be the order in which they arrive.
    auto r1 = h.await(1), r2 = h.await(2), r3 = h.await(3), r4 = h.await(4);
    // The bad line had no id to echo, so its answer is found under null.
    auto broken = h.await(nullptr);  // the harness answers a bad line and goes on
    EXPECT_EQ(broken["kind"], "reject");
    EXPECT_EQ(r4["value"], "direct");
    EXPECT_EQ(r1["value"], "invalid args `path` for command `read_pdf_bytes`: command read_pdf_bytes expected a value "
                           "for key path but the IPC call used a bytes payload");
    EXPECT_EQ(r2["kind"], "json");
    EXPECT_EQ(r3["value"], "invalid args `settings` for command `save_settings`: command save_settings expected a "
                           "value for key settings but the IPC call used a bytes payload");
}

TEST(Dispatch, ConcurrentInspectionsBothAnswer) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), testkit::text_pdf({"one", "two"}));
    testkit::write_file(d.file("b.pdf"), testkit::text_pdf({"three"}));
    // The data folder lies inside the temporary one, so the recent files start empty and the count
    // below depends on this test alone.
    Harness h({"--data-dir", d.file("data")});
    h.send({{"id", "a"}, {"cmd", "inspect_pdf_document"}, {"args", {{"path", d.file("a.pdf")}}}});
    // Sent before the first answer is awaited, which lets the two inspections overlap.
    h.send({{"id", "b"}, {"cmd", "inspect_pdf_document"}, {"args", {{"path", d.file("b.pdf")}}}});
    auto a = h.await("a"), b = h.await("b");
    // Different page counts show that each reply belongs to its own request and that the results
    // were not swapped.
    EXPECT_EQ(a["value"]["pageCount"], 2);
    EXPECT_EQ(b["value"]["pageCount"], 1);
    // Each inspection adds its file to the same list. If one update overwrote the other, a single
    // entry would be left. The settings are requested after both answers, so each file has to be
    // recorded before its reply is sent.
    auto recent = h.call("get_settings", ordered_json::object())["value"]["recentFiles"];
    EXPECT_EQ(recent.size(), 2u);
}

TEST(Dispatch, LaunchPathsTakenOnce) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), "x");
    // Of three arguments one survives: the padded path is trimmed and kept, "--flag" is dropped
    // for its leading dash, and b.pdf is dropped because it was never created.
    Harness h({"--launch-args", ordered_json({" " + d.file("a.pdf"), "--flag", d.file("b.pdf")}).dump()});
    EXPECT_EQ(h.call("take_launch_paths", ordered_json::object())["value"], ordered_json({d.file("a.pdf")}));
    // The first call handed the list over and left an empty one behind, so a second call must not
    // return the same files again.
    EXPECT_EQ(h.call("take_launch_paths", ordered_json::object())["value"], ordered_json::array());
}

// Saves on the main thread and recent-file updates on workers overlap; the file and the
// record must end the same.
TEST(Dispatch, SettingsStressFileEqualsMemory) {
    TempDir d;
    // Six documents are enough to vary the recent files from round to round, and small enough to
    // keep the inspections short.
    std::vector<std::string> pdfs;
    for (int i = 0; i < 6; ++i) {
        pdfs.push_back(d.file("doc" + std::to_string(i) + ".pdf"));
        testkit::write_file(pdfs.back(), testkit::text_pdf({"page"}));
    }
    // settings.json is written below this folder, where the test can read it directly.
    Harness h({"--data-dir", d.file("data")});
    int id = 0;
    // Forty rounds of two requests use ids 1 to 80. Nothing is awaited inside the loop, since
    // waiting would remove the overlap that the test is after.
    for (int round = 0; round < 40; ++round) {
        h.send({{"id", ++id}, {"cmd", "inspect_pdf_document"}, {"args", {{"path", pdfs[round % pdfs.size()]}}}});
        // Each round saves different values: the theme alternates, the zoom climbs from 0.5 to
        // 2.45, and the recent path carries the round number. A file left behind by an earlier
        // round would therefore differ from the record in memory.
        ordered_json settings = {{"theme", round % 2 ? "dark" : "light"},
                                 {"defaultZoom", 0.5 + round * 0.05},
                                 {"recentFiles", {"/saved" + std::to_string(round) + ".pdf"}}};
        h.send({{"id", ++id}, {"cmd", "save_settings"}, {"args", {{"settings", settings}}}});
    }
    // All requests must be answered before the two copies are compared, or a late write could fall
    // between the two reads. It also shows that no save or inspection was refused under load.
    for (int i = 1; i <= id; ++i) EXPECT_NE(h.await(i)["kind"], "reject");
    auto memory = h.call("get_settings", ordered_json::object())["value"];
    // Read straight from disk, without the program, so a stale file cannot be hidden by the copy
    // in memory.
    auto file = ordered_json::parse(testkit::read_file(d.file("data/settings.json")));
    // Which update came last is left open, as it depends on timing; only agreement between the two
    // copies is required.
    EXPECT_EQ(memory, file);
}
