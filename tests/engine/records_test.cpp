// Option-record readers, result-record writers and the error type.
#include <cerrno>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using nlohmann::json;

namespace {

// Reduces any reader's outcome to one string: the error message, or "<ok>" with the value thrown
// away. T is deduced from the reader passed in. The text must be valid JSON, since json::parse
// throws otherwise and the case would end in an exception instead of a message.
template <class T>
std::string read_error(ReadResult<T> (*reader)(const json&), const std::string& text) {
    auto r = reader(json::parse(text));
    return r ? std::string("<ok>") : r.error();
}

// One row of the reader table: a label for failures, the reader to run, its JSON input and the
// expected outcome.
struct ReaderCase {
    const char* name;
    // A plain function pointer, which is why the readers are wrapped below: their result types
    // differ, and the wrappers give them all one signature.
    std::string (*run)(const std::string&);
    const char* input;
    // A std::string and not a const char*, because one expected message is put together at run
    // time from 300 zeros.
    std::string expected;  // "<ok>" when the reading succeeds
};

// Each wrapper binds one reader to read_error, so that the table can name it as a ReaderCase::run.
std::string plan(const std::string& t) { return read_error(read_page_plan_item, t); }
std::string plan_list(const std::string& t) { return read_error(read_page_plan, t); }
std::string watermark(const std::string& t) { return read_error(read_watermark_options, t); }
std::string encrypt(const std::string& t) { return read_error(read_encrypt_pdf_options, t); }
std::string metadata(const std::string& t) { return read_error(read_metadata_edit_input, t); }
std::string mode(const std::string& t) { return read_error(read_image_to_pdf_mode, t); }
std::string format(const std::string& t) { return read_error(read_export_text_format, t); }
std::string position(const std::string& t) { return read_error(read_stamp_position, t); }
std::string stamp(const std::string& t) { return read_error(read_image_stamp_options, t); }
std::string redaction(const std::string& t) { return read_error(read_redaction_options, t); }

// Several rows fix which of two errors wins. Object keys are visited in byte order, so a bad
// angleDeg is reported before a bad text even when text is written first. Missing fields are
// reported in the record's own order: without fontSize and colorHex the message names fontSize. In
// array form an element's type is checked before the length, so [3.5] fails on the number and not
// on the missing second element. Integer fields refuse a number written with a fraction or
// exponent even if its value is whole, while a double field accepts 12.
const ReaderCase kReaderCases[] = {
    {"plan object", plan, R"({"sourcePage": 3, "rotateDelta": -90})", "<ok>"},
    {"u32 written as float", plan, R"({"sourcePage": 3.0, "rotateDelta": 0})",
     "invalid type: floating point `3.0`, expected u32"},
    {"u32 with exponent", plan, R"({"sourcePage": 1e2, "rotateDelta": 0})",
     "invalid type: floating point `100.0`, expected u32"},
    {"u32 negative", plan, R"({"sourcePage": -1, "rotateDelta": 0})", "invalid value: integer `-1`, expected u32"},
    {"u32 too large", plan, R"({"sourcePage": 4294967296, "rotateDelta": 0})",
     "invalid value: integer `4294967296`, expected u32"},
    {"u32 zero written with a sign", plan, R"({"sourcePage": -0, "rotateDelta": -0})", "<ok>"},
    {"u32 with a large exponent", plan, R"({"sourcePage": 1e300, "rotateDelta": 0})",
     "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u32"},
    {"i64 with a fraction and exponent", plan, R"({"sourcePage": 1, "rotateDelta": 1.5e20})",
     "invalid type: floating point `150000000000000000000.0`, expected i64"},
    {"small fractions keep their digits", plan, R"({"sourcePage": -2.5e-7, "rotateDelta": 0})",
     "invalid type: floating point `-0.00000025`, expected u32"},
    {"u32 as string", plan, R"({"sourcePage": "3", "rotateDelta": 0})",
     "invalid type: string \"3\", expected u32"},
    {"i64 too large", plan, R"({"sourcePage": 1, "rotateDelta": 9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"i64 as bool", plan, R"({"sourcePage": 1, "rotateDelta": true})",
     "invalid type: boolean `true`, expected i64"},
    {"array form", plan, "[3, 90]", "<ok>"},
    {"array too short", plan, "[3]", "invalid length 1, expected struct PagePlanItem with 2 elements"},
    {"array too long", plan, "[3, 90, 0]", "invalid length 3, expected fewer elements in array"},
    {"array element type before length", plan, "[3.5]", "invalid type: floating point `3.5`, expected u32"},
    {"null record", plan, "null", "invalid type: null, expected struct PagePlanItem"},
    {"string record", plan, R"("x")", "invalid type: string \"x\", expected struct PagePlanItem"},
    {"plan list names no position", plan_list, R"([{"sourcePage":1,"rotateDelta":0},{"sourcePage":2}])",
     "missing field `rotateDelta`"},
    {"plan not a list", plan_list, "{}", "invalid type: map, expected a sequence"},
    {"watermark integer font size", watermark,
     R"({"text":"A","fontSize":12,"opacity":0.5,"angleDeg":45,"colorHex":"#ff0000","debug":[1,2]})", "<ok>"},
    {"first missing in field order", watermark, R"({"text":"A","opacity":0.5,"angleDeg":45})",
     "missing field `fontSize`"},
    {"keys visited in byte order", watermark,
     R"({"text":5,"angleDeg":"x","fontSize":1,"opacity":1,"colorHex":"#000000"})",
     "invalid type: string \"x\", expected f64"},
    {"string value escaped", watermark,
     R"({"text":"A","fontSize":"a\"b\n","opacity":1,"angleDeg":0,"colorHex":"#000000"})",
     R"(invalid type: string "a\"b\n", expected f64)"},
    {"owner password null", encrypt,
     R"({"userPassword":"u","ownerPassword":null,"allowPrint":true,"allowCopy":false,"allowModify":false})", "<ok>"},
    {"user password null", encrypt,
     R"({"userPassword":null,"allowPrint":true,"allowCopy":false,"allowModify":false})",
     "invalid type: null, expected a string"},
    {"bool as integer", encrypt,
     R"({"userPassword":"u","allowPrint":1,"allowCopy":false,"allowModify":false})",
     "invalid type: integer `1`, expected a boolean"},
    {"metadata empty object", metadata, "{}", "<ok>"},
    {"metadata array needs five", metadata, "[null, null]",
     "invalid length 2, expected struct MetadataEditInput with 5 elements"},
    {"metadata array of nulls", metadata, "[null, null, null, null, null]", "<ok>"},
    {"keywords not a list", redaction,
     R"({"redactPhone":true,"redactIdCard":true,"redactEmail":true,"redactBankCard":true,"customKeywords":"a","replacement":"x"})",
     "invalid type: string \"a\", expected a sequence"},
    {"keyword element not a string", redaction,
     R"({"redactPhone":true,"redactIdCard":true,"redactEmail":true,"redactBankCard":true,"customKeywords":["a",2],"replacement":"x"})",
     "invalid type: integer `2`, expected a string"},
    {"stamp missing width", stamp, R"({"position":"center","opacity":1,"marginPt":0})",
     "missing field `widthPercent`"},
    {"mode upper case", mode, R"("FIT_IMAGE")",
     "unknown variant `FIT_IMAGE`, expected one of `fit_image`, `a4_single`, `a4_two_up`, `a4_four_up`"},
    {"format of two", format, R"("pdf")", "unknown variant `pdf`, expected `txt` or `markdown`"},
    {"position as unit map", position, R"({"center": null})", "<ok>"},
    {"position map with value", position, R"({"center": 1})", "invalid type: integer `1`, expected unit"},
    {"position map of two keys", position, R"({"center": null, "custom": null})",
     "invalid value: map, expected map with a single key"},
    {"position as number", position, "3", "invalid type: integer `3`, expected string or map"},
    {"position float", position, "2.5", "invalid type: floating point `2.5`, expected string or map"},
};

}  // namespace

TEST(OptionReaders, MessagesMatchTheTable) {
    // EXPECT and not ASSERT, so one wrong message does not hide the rows after it.
    for (const auto& c : kReaderCases) EXPECT_EQ(c.run(c.input), c.expected) << c.name;
}

TEST(OptionReaders, ValuesAreRead) {
    // An integer is accepted for the double fontSize, and an explicit null for the optional
    // pageRange reads the same as leaving it out.
    auto w = read_watermark_options(json::parse(
        R"({"text":"DRAFT","fontSize":12,"opacity":0.25,"angleDeg":-30.5,"colorHex":"#112233","pageRange":null})"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->text, "DRAFT");
    EXPECT_DOUBLE_EQ(w->font_size, 12.0);
    EXPECT_DOUBLE_EQ(w->angle_deg, -30.5);
    EXPECT_FALSE(w->page_range.has_value());

    // In array form the values go to the fields by position. The rotation is kept as given: -450
    // is not reduced to a range when it is read.
    auto p = read_page_plan_item(json::parse("[7, -450]"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source_page, 7u);
    EXPECT_EQ(p->rotate_delta, -450);

    // A signed zero is accepted for an unsigned field and read as 0, while -1 is refused in the
    // table above.
    auto zero = read_page_plan_item(json::parse(R"({"sourcePage": -0, "rotateDelta": 5})"));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->source_page, 0u);

    // An integer beyond 64 bits, as the request parser hands it over: out of range for integer
    // fields, the nearest double for a double field.
    const json huge = json_read::number_token(1e20, "100000000000000000000");
    // The message must show the digits as they were written. From the double alone it would have
    // to call the value a floating point number, as it does for 1e2 in the table.
    EXPECT_EQ(json_read::read_u32(huge).error(), "invalid value: integer `100000000000000000000`, expected u32");
    EXPECT_EQ(json_read::read_i64(huge).error(), "invalid value: integer `100000000000000000000`, expected i64");
    EXPECT_EQ(json_read::read_string(huge).error(), "invalid type: integer `100000000000000000000`, expected a string");
    // A double field takes the same token without complaint, since 1e20 is a value it can hold.
    EXPECT_EQ(json_read::read_f64(huge).value(), 1e20);
    // Text with an exponent is not an integer token, so the result is an ordinary JSON double.
    EXPECT_EQ(json_read::number_token(1e20, "1e20"), json(1e20));

    // A position may be a bare string or a map with one key whose value is null. Custom does not
    // force both coordinates to be present: the reader leaves y_percent empty and reports no
    // error.
    auto s = read_image_stamp_options(
        json::parse(R"({"position":{"custom":null},"xPercent":10,"widthPercent":20,"opacity":1,"marginPt":5})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->position, StampPosition::Custom);
    EXPECT_EQ(s->x_percent, 10.0);
    EXPECT_FALSE(s->y_percent.has_value());
}

TEST(ResultWriters, FieldOrderNullsAndShortestDoubles) {
    // An empty optional is written as null and its key stays in the record. Comparing the dumped
    // text and not the parsed value also fixes the order of the keys, which a parsed comparison
    // would not show.
    DiffLine line{DiffLineKind::Added, "x", std::nullopt, 4};
    EXPECT_EQ(dump_compact(to_json(line)), R"({"kind":"added","text":"x","lineA":null,"lineB":4})");

    // NaN has no form in JSON, so the savings percentage has to come out as null while the byte
    // counts beside it are written as usual.
    CompressReport r{"/o.pdf", 100, 90, 10, std::numeric_limits<double>::quiet_NaN(), 0};
    EXPECT_EQ(dump_compact(to_json(r)),
              R"({"outputPath":"/o.pdf","beforeBytes":100,"afterBytes":90,"savedBytes":10,"savingsPercent":null,"prunedObjects":0})");
    r.savings_percent = std::numeric_limits<double>::infinity();
    // This looks at the json value before it is dumped. The nlohmann dump itself prints a
    // non-finite double as null, so the text alone would not show that to_json had already
    // replaced it.
    EXPECT_EQ(to_json(r)["savingsPercent"], nullptr);

    // Whole doubles keep their ".0", as in 612.0, while the integer fields pageNumber and rotation
    // are written without one.
    PdfPageInfo page{1, 612, 792, 215.9, 279.4, 0};
    EXPECT_EQ(dump_compact(to_json(page)),
              R"({"pageNumber":1,"widthPt":612.0,"heightPt":792.0,"widthMm":215.9,"heightMm":279.4,"rotation":0})");
    // The sum is 0.30000000000000004 and not 0.3. The writer has to give enough digits for the
    // text to read back as the very same double, which is why the next check compares exactly.
    page.width_pt = 0.1 + 0.2;
    EXPECT_EQ(json::parse(dump_compact(to_json(page)))["widthPt"].get<double>(), 0.1 + 0.2);

    PdfMetadata m;
    m.title = "T\xC3\xA9";
    EXPECT_EQ(dump_compact(to_json(m)),
              "{\"title\":\"T\xC3\xA9\",\"author\":null,\"subject\":null,\"creator\":null,\"producer\":null,"
              "\"keywords\":null,\"creationDate\":null,\"modDate\":null}");
    // Bytes that are not UTF-8 never make the writer throw.
    m.title = std::string("\xFF\xFE", 2);
    // By default nlohmann's dump throws on invalid UTF-8. Titles come from arbitrary PDF files, so
    // dump_compact has to use another way of handling such bytes.
    EXPECT_NO_THROW(dump_compact(to_json(m)));
}

// Each factory fixes a code and a prefix for the display text and adds the given detail. io_errno
// takes its detail from the system's text for the number and appends the number itself, so EACCES
// gives "Permission denied (os error 13)" on Linux. io_other shares the IO_ERROR code but uses the
// caller's words as they are.
TEST(LumadocErrorTest, CodesAndDisplayTexts) {
    struct Case {
        LumadocError e;
        const char* code;
        const char* message;
    } cases[] = {
        {LumadocError::pdf_invalid("d"), "PDF_INVALID", "The PDF file is invalid, damaged, or unsupported: d"},
        {LumadocError::pdf_encrypted("d"), "PDF_ENCRYPTED", "This PDF is password-protected or encrypted: d"},
        {LumadocError::file_not_found("/x/y.pdf"), "FILE_NOT_FOUND", "File not found: /x/y.pdf"},
        {LumadocError::invalid_page_range("d"), "INVALID_PAGE_RANGE", "Invalid page range expression: d"},
        {LumadocError::image_decode_failed("d"), "IMAGE_DECODE_FAILED", "Failed to decode image: d"},
        {LumadocError::trash_failed("d"), "TRASH_FAILED", "Failed to move file to OS recycle bin: d"},
        {LumadocError::invalid_argument("d"), "INVALID_ARGUMENT", "Invalid argument: d"},
        {LumadocError::io_errno(EACCES), "IO_ERROR", "I/O error: Permission denied (os error 13)"},
        {LumadocError::io_other("stream ended early"), "IO_ERROR", "I/O error: stream ended early"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.code(), c.code);
        EXPECT_EQ(c.e.display(), c.message);
        // The serialized message is the full display text and not the bare detail. In the expected
        // value each inner pair starts with a string, so nlohmann builds an object from the list
        // and not an array of arrays.
        EXPECT_EQ(pdf::dump_compact(c.e.serialize()),
                  json({{"code", c.code}, {"message", c.message}}).dump()) << c.code;
    }
}
