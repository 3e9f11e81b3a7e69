#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>

#include "pdf/inspect.hpp"
#include "pdf/metadata_ops.hpp"
#include "pdf/transform.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using testkit::qpdf_check_ok;
using testkit::run_command;
using testkit::shell_quote;
using testkit::TempDir;

namespace {

// Two pages with thumbnails, uncompressed content, one object nothing refers to.
std::string thumbs_pdf() {
    std::string long_text;
    // Each line is 56 bytes, so one content stream holds 2240 highly repetitive bytes and Flate
    // has a clear gain to make; the size checks depend on that.
    for (int i = 0; i < 40; ++i) long_text += "BT /F1 12 Tf 72 700 Td (Compress me, compress me) Tj ET\n";
    // List entries become objects 1, 2, 3 and so on, and the references rely on that order: 5 and
    // 6 are page contents, 7 and 8 thumbnails, 9 the shared font, 10 the orphan. Inserting an
    // entry means renumbering the references after it.
    return testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Thumb 7 0 R /Resources << /Font << /F1 9 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Thumb 8 0 R /Resources << /Font << /F1 9 0 R >> >> >>",
        testkit::stream_object(long_text),
        testkit::stream_object(long_text),
        testkit::stream_object("abcdef", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8"),
        testkit::stream_object("ghijkl", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "(an orphan)",
    });
}

// One field of pdfinfo's report, "" when absent.
// Dates as stored (-rawdates), so that no time zone enters.
std::string pdfinfo_field(const std::string& path, const std::string& name) {
    std::istringstream in(
        run_command(fmt::format("pdfinfo -rawdates -enc UTF-8 {} 2>/dev/null", shell_quote(path))).output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) != 0) continue;
        size_t start = line.find_first_not_of(' ', name.size() + 1);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

// Takes the document out of the result without looking at the error, so call it only after the
// operation that wrote the file has been asserted to succeed.
PdfDoc load(const std::string& path) { return std::move(load_pdf_doc(path)).value(); }

}  // namespace

// The percentage is the saving relative to the size before, rounded to one decimal: 3000 to 2999
// is 0.033 and gives 0.0, while 2000 to 1999 is 0.05 and gives 0.1. Growth must come out negative
// although both sizes are unsigned, and a size of zero before gives 0 instead of a division by
// zero.
TEST(Compress, SavingsPercentRounding) {
    struct Case {
        uint64_t before, after;
        double percent;
    } cases[] = {
        {200000, 150000, 25.0}, {3000, 2999, 0.0},    {1000, 1050, -5.0}, {0, 0, 0.0},
        {0, 10, 0.0},           {1000, 999, 0.1},     {2000, 1999, 0.1},  // 0.05 rounds away from zero
        {2000, 2001, -0.1},     {100, 0, 100.0},      {3, 2, 33.3},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(savings_percent(c.before, c.after), c.percent) << c.before << " -> " << c.after;
}

TEST(Compress, DropsThumbnailsPrunesAndCompresses) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    testkit::write_file(in, thumbs_pdf());
    std::string out = dir.file("out/small.pdf");
    auto r = compress_pdf(in, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->output_path, out);
    // The thumbnails count because dropping the /Thumb keys leaves objects 7 and 8 unreachable,
    // just like object 10. The font stays, as both pages use it.
    EXPECT_EQ(r->pruned_objects, 3u);  // two thumbnails and the orphan
    EXPECT_EQ(r->before_bytes, testkit::read_file(in).size());
    EXPECT_EQ(r->after_bytes, testkit::read_file(out).size());
    // Both sizes are cast before subtracting because an output larger than its input must give a
    // negative saving, which unsigned arithmetic would wrap to a huge number.
    EXPECT_EQ(r->saved_bytes, static_cast<int64_t>(r->before_bytes) - static_cast<int64_t>(r->after_bytes));
    EXPECT_GT(r->saved_bytes, 0);
    EXPECT_DOUBLE_EQ(r->savings_percent, savings_percent(r->before_bytes, r->after_bytes));
    EXPECT_TRUE(qpdf_check_ok(out));

    PdfDoc doc = load(out);
    for (auto page : doc->getAllPages()) {
        EXPECT_FALSE(page.hasKey("/Thumb"));
        EXPECT_TRUE(page.getKey("/Contents").getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    }
    // Extracting the text with another program shows that the recompressed streams still decode to
    // the original content, which the /Filter check alone cannot tell.
    auto text = run_command(fmt::format("pdftotext {} - 2>/dev/null", shell_quote(out))).output;
    EXPECT_NE(text.find("Compress me"), std::string::npos);

    // Our own output, with its object and cross-reference streams, has nothing left to prune.
    auto again = compress_pdf(out, dir.file("again.pdf"));
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->pruned_objects, 0u);
    EXPECT_TRUE(qpdf_check_ok(dir.file("again.pdf")));
}

// Readers accept a trailer without /Size; every rewrite of such a file must still give one that
// opens without repair (the compressed form used to lose its cross-reference data).
TEST(Rewrites, SourceTrailerWithoutSizeGivesASoundFile) {
    TempDir dir;
    std::string bytes = thumbs_pdf();
    // No object in this fixture has a /Size key, so the first hit is the one in the trailer.
    const size_t at = bytes.find("/Size ");
    ASSERT_NE(at, std::string::npos);
    // at + 6 is the first digit after "/Size ", and the erased span runs through the space that
    // follows the number, so "/Size 11 /Root" becomes "/Root". The number must be followed by a
    // space for this to cut just the one entry.
    bytes.erase(at, bytes.find(' ', at + 6) + 1 - at);
    const std::string in = dir.file("nosize.pdf");
    testkit::write_file(in, bytes);
    ASSERT_EQ(pdfinfo_field(in, "Pages"), "2");  // readers take it as it is

    // The operations return different result types. Each lambda drops its value and returns a
    // plain Status, so one loop can run them all on the same input.
    struct Case {
        const char* name;
        std::function<Status(const std::string&)> run;
    } cases[] = {
        {"compress", [&](const std::string& out) -> Status { LMD_TRY(compress_pdf(in, out)); return Unit{}; }},
        {"scrub", [&](const std::string& out) -> Status { LMD_TRY(scrub_metadata(in, out)); return Unit{}; }},
        {"edit", [&](const std::string& out) -> Status {
             MetadataEditInput fields;
             fields.title = "Sized";
             LMD_TRY(edit_metadata(in, fields, out));
             return Unit{};
         }},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file(std::string(c.name) + ".pdf");
        auto r = c.run(out);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        // qpdf exits with 0 only when it has neither errors nor warnings, so a file it could open
        // just by rebuilding the cross-reference data fails here. Its messages are merged into the
        // output to explain a failure.
        auto check = run_command("qpdf --check " + shell_quote(out) + " 2>&1");
        EXPECT_EQ(check.status, 0) << c.name << "\n" << check.output;
        EXPECT_EQ(pdfinfo_field(out, "Pages"), "2") << c.name;
    }
}

TEST(Compress, ObjectStreamsOfOtherWritersAreNotCountedAndLockedFilesRefused) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf");
    testkit::write_file(plain, testkit::text_pdf({"one", "two"}));
    std::string packed = dir.file("packed.pdf");
    // Packs the same document into object streams. Those containers and the cross-reference stream
    // are objects of the file format and not of the document, so losing them in the rewrite must
    // leave the pruned count at 0.
    ASSERT_EQ(run_command(fmt::format("qpdf --object-streams=generate {} {}", shell_quote(plain), shell_quote(packed)))
                  .status,
              0);
    auto r = compress_pdf(packed, dir.file("out.pdf"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->pruned_objects, 0u);

    std::string locked = dir.file("locked.pdf");
    // The user password is not empty, so the file cannot be opened without one. The refusal must
    // carry its own error kind, distinct from the Io kind that a missing file gives below.
    ASSERT_EQ(run_command(fmt::format("qpdf --encrypt u o 256 -- {} {}", shell_quote(plain), shell_quote(locked))).status,
              0);
    auto refused = compress_pdf(locked, dir.file("never.pdf"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), LumadocError::Kind::PdfEncrypted);
    auto missing = compress_pdf(dir.file("missing.pdf"), dir.file("never.pdf"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), LumadocError::Kind::Io);
}

TEST(Scrub, RemovesInfoAndXmpOfCatalogAndPages) {
    TempDir dir;
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>secret-xmp</x:xmpmeta>";
    std::string in = dir.file("in.pdf");
    // Metadata sits in three places: the Info dictionary (object 6), an XMP stream on the catalog
    // (4) and another on the page (5). Private application data hangs on both the catalog and the
    // page, so a scrub that handles just the catalog leaves traces.
    testkit::write_file(
        in, testkit::build_pdf(
                {
                    "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R /PieceInfo << /App << /Private (x) >> >> >>",
                    "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>",
                    "<< /Type /Page /Parent 2 0 R /Metadata 5 0 R /PieceInfo << /App << /Private (y) >> >> >>",
                    testkit::stream_object(xmp, "/Type /Metadata /Subtype /XML"),
                    testkit::stream_object(xmp, "/Type /Metadata /Subtype /XML"),
                    "<< /Title (Secret title) /Author (Someone) >>",
                },
                "/Info 6 0 R"));
    std::string out = dir.file("scrubbed.pdf");
    auto r = scrub_metadata(in, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->summary, "Scrubbed Info dictionary & XMP metadata");
    EXPECT_EQ(r->page_count, 1u);
    EXPECT_EQ(r->file_size, testkit::read_file(out).size());
    EXPECT_TRUE(qpdf_check_ok(out));
    const std::string bytes = testkit::read_file(out);
    // The search is case-sensitive, so "Secret" covers the title and "secret-xmp" the streams. It
    // sees raw bytes and not text inside a compressed stream, which is why the parsed document is
    // checked as well.
    for (const char* gone : {"Secret", "Someone", "secret-xmp", "PieceInfo", "Private"})
        EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
    PdfDoc doc = load(out);
    EXPECT_FALSE(doc->getTrailer().hasKey("/Info"));
    EXPECT_FALSE(doc->getRoot().hasKey("/Metadata"));
    auto info = inspect_pdf(out);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->has_xmp_metadata);
    EXPECT_FALSE(info->metadata.title);

    // Nothing to remove: still a pruned, renumbered copy.
    std::string bare = dir.file("bare.pdf");
    testkit::write_file(bare, testkit::text_pdf({"x"}));
    auto b = scrub_metadata(bare, dir.file("bare_out.pdf"));
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(b->summary, "Scrubbed Info dictionary & XMP metadata");
    EXPECT_TRUE(qpdf_check_ok(dir.file("bare_out.pdf")));
}

TEST(EditMetadata, SetsTrimsRemovesAndKeepsFields) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    testkit::write_file(in, testkit::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] >>",
                                                "<< /Title (Old title) /Author (Old author) /Subject (Old subject)"
                                                " /Producer (Prod) /ModDate (D:20200101000000Z) >>",
                                                "(orphan-kept)"},
                                               "/Info 4 0 R"));
    const std::string non_ascii = "Caf\xC3\xA9 \xE6\x8A\xA5\xE5\x91\x8A \xF0\x9F\x98\x80";  // Café 报告 😀
    // Each field has three states: unset keeps the old value (subject), text replaces it (title,
    // keywords), and text that is blank after trimming removes the key (author, creator). The
    // source has no creator, so that removal must also work on a missing key.
    MetadataEditInput fields;
    // The trailing bytes are U+3000, the ideographic space, so trimming has to know Unicode
    // whitespace and not just ASCII. The inner parentheses are also string delimiters in PDF
    // syntax and must survive writing.
    fields.title = "  Report (draft) \xE3\x80\x80";
    fields.author = "   ";
    fields.keywords = non_ascii;
    fields.creator = "";
    std::string out = dir.file("edited.pdf");
    auto r = edit_metadata(in, fields, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->summary, "Updated PDF document metadata");
    EXPECT_EQ(r->page_count, 1u);
    EXPECT_TRUE(qpdf_check_ok(out));
    // Editing prunes nothing.
    EXPECT_NE(testkit::read_file(out).find("orphan-kept"), std::string::npos);

    auto info = inspect_pdf(out);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->metadata.title, "Report (draft)");
    EXPECT_FALSE(info->metadata.author);
    EXPECT_EQ(info->metadata.subject, "Old subject");  // absent input: unchanged
    EXPECT_EQ(info->metadata.keywords, non_ascii);
    EXPECT_FALSE(info->metadata.creator);
    EXPECT_EQ(info->metadata.producer, "Prod");
    // Editing does not refresh the modification date; the old value passes through unchanged.
    EXPECT_EQ(info->metadata.mod_date, "D:20200101000000Z");

    // Stored bytes: ASCII as is; otherwise FE FF and UTF-16BE with a surrogate pair.
    PdfDoc doc = load(out);
    QPDFObjectHandle d = doc->getTrailer().getKey("/Info");
    EXPECT_TRUE(d.isIndirect());
    EXPECT_EQ(d.getKey("/Title").getStringValue(), "Report (draft)");
    // The length is explicit because the text contains NUL bytes, at which a plain C string would
    // end: 2 for the byte order mark plus 20 for ten UTF-16 units. U+1F600 takes two of them, D83D
    // and DE00. The literal is split after some \x00 escapes because a following letter such as C
    // or a would be read as another hex digit.
    const std::string utf16("\xFE\xFF\x00" "C\x00" "a\x00" "f\x00\xE9\x00 \x62\xA5\x54\x4A\x00 \xD8\x3D\xDE\x00", 22);
    EXPECT_EQ(d.getKey("/Keywords").getStringValue(), utf16);

    // An outside reader agrees.
    EXPECT_EQ(pdfinfo_field(out, "Keywords"), non_ascii);
    EXPECT_EQ(pdfinfo_field(out, "Title"), "Report (draft)");
    EXPECT_EQ(pdfinfo_field(out, "Author"), "");
}

// A direct Info dictionary is the working dictionary: the fields not edited stay, as readers show them.
TEST(EditMetadata, CreatesInfoWhereThereIsNoneAndKeepsADirectOne) {
    TempDir dir;
    const std::string direct_info =
        "/Info << /Title (Direct) /Author (Kept author) /Keywords (kept, words) /Producer (Kept producer)"
        " /CreationDate (D:20200102030405Z) >>";
    struct Case {
        const char* name;
        std::string trailer_extra;
        std::set<std::string> keys;
        std::vector<std::pair<std::string, std::string>> pdfinfo;  // field, value
    } cases[] = {
        {"none", "", {"/Subject"}, {{"Subject", "New subject"}, {"Author", ""}}},
        {"direct", direct_info,
         {"/Title", "/Author", "/Keywords", "/Producer", "/CreationDate", "/Subject"},
         {{"Subject", "New subject"}, {"Title", "Direct"}, {"Author", "Kept author"}, {"Keywords", "kept, words"},
          {"Producer", "Kept producer"}, {"CreationDate", "D:20200102030405Z"}}},
        {"dangling", "/Info 9 0 R", {"/Subject"}, {{"Subject", "New subject"}}},
    };
    for (const auto& c : cases) {
        std::string in = dir.file(fmt::format("{}.pdf", c.name));
        testkit::write_file(in, testkit::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] >>"},
                                                   c.trailer_extra));
        MetadataEditInput fields;
        fields.subject = "New subject";
        std::string out = dir.file(fmt::format("{}_out.pdf", c.name));
        auto r = edit_metadata(in, fields, out);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_TRUE(qpdf_check_ok(out)) << c.name;
        PdfDoc doc = load(out);
        QPDFObjectHandle info = doc->getTrailer().getKey("/Info");
        ASSERT_TRUE(info.isIndirect()) << c.name;
        ASSERT_TRUE(info.isDictionary()) << c.name;
        EXPECT_EQ(info.getKeys(), c.keys) << c.name;
        EXPECT_FALSE(info.hasKey("/ModDate"));
        for (const auto& [field, value] : c.pdfinfo) EXPECT_EQ(pdfinfo_field(out, field), value) << c.name << " " << field;
    }
}

TEST(EditMetadata, SetInfoFieldRules) {
    QPDFObjectHandle d = QPDFObjectHandle::parse("<< /Title (Old) /Author (Someone) >>");
    // An unset value leaves the key alone, unlike the empty string below, which removes it.
    set_info_field(d, "Title", std::nullopt);
    EXPECT_EQ(d.getKey("/Title").getStringValue(), "Old");
    set_info_field(d, "Title", "\t Report \n");
    EXPECT_EQ(d.getKey("/Title").getStringValue(), "Report");
    set_info_field(d, "Author", "");
    EXPECT_FALSE(d.hasKey("/Author"));
    set_info_field(d, "Subject", " ");  // removing a missing key is fine
    EXPECT_FALSE(d.hasKey("/Subject"));
    set_info_field(d, "Creator", "\xC3\xA9");
    // Anything outside ASCII is stored as UTF-16BE with a byte order mark, even é, which
    // PDFDocEncoding could hold in one byte. The length of 4 keeps the NUL byte in the expected
    // string.
    EXPECT_EQ(d.getKey("/Creator").getStringValue(), std::string("\xFE\xFF\x00\xE9", 4));
    // Not a dictionary: nothing happens, nothing is thrown.
    set_info_field(QPDFObjectHandle::newInteger(3), "Title", "x");
}
