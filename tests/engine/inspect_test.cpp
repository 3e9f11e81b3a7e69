// Loading, inspection, text extraction and export.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "pdf/inspect.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;
using testkit::shell_quote;
using namespace std::string_literals;

namespace {

// Pages under nested Pages nodes; page attributes given per case.
std::string tree_pdf(const std::vector<std::string>& page_attrs, const std::string& root_attrs) {
    // Objects are numbered by their place in this list, starting at 1: the catalog is 1, the Pages
    // node 2, and page i is 3 + i. Putting another object in front would break the references
    // written below.
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < page_attrs.size(); ++i) kids += fmt::format("{} 0 R ", 3 + i);
    objs.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} {} >>", kids, page_attrs.size(), root_attrs));
    for (const auto& a : page_attrs) objs.push_back("<< /Type /Page /Parent 2 0 R " + a + " >>");
    return testkit::build_pdf(objs);
}

// One page as pdfinfo reports it: width and height in points, rotation in degrees.
struct PdfInfoPage {
    double w, h;
    int rot;
};

// Asks pdfinfo for pages 1 to n and picks the sizes and rotations out of its text. The result is
// shorter than n if the tool is absent or its output lacks a page, so callers must check its size
// before relying on it.
std::vector<PdfInfoPage> pdfinfo_pages(const std::string& path, size_t n) {
    auto r = testkit::run_command(fmt::format("pdfinfo -f 1 -l {} {} 2>/dev/null", n, shell_quote(path)));
    std::vector<PdfInfoPage> out;
    size_t pos = 0;
    for (size_t i = 1; i <= n; ++i) {
        PdfInfoPage p{};
        // pdfinfo pads the page number to four places, as in "Page    1 size:". Searching from pos
        // keeps each search behind the lines already used.
        auto size_at = r.output.find(fmt::format("Page {:>4} size:", i), pos);
        auto rot_at = r.output.find(fmt::format("Page {:>4} rot:", i), pos);
        if (size_at == std::string::npos || rot_at == std::string::npos) break;
        // 15 is the length of the label: 5 for "Page ", 4 for the number and 6 for " size:". The
        // rotation label is one character shorter, hence 14 below. sscanf skips the blanks that
        // follow.
        sscanf(r.output.c_str() + size_at + 15, "%lf x %lf", &p.w, &p.h);
        sscanf(r.output.c_str() + rot_at + 14, "%d", &p.rot);
        out.push_back(p);
        pos = rot_at + 1;
    }
    return out;
}

}  // namespace

TEST(Inspect, PageSizesAndRotationsAgreeWithPdfinfo) {
    TempDir dir;
    // Expected values are already rounded, points to two decimals and millimetres to one: 612 pt
    // is 612 * 25.4 / 72 = 215.9 mm, and 100.125 pt becomes 100.13. Swapped box corners still give
    // a positive size. Rotations are brought into 0 to 270, so -90 becomes 270 and 540 becomes
    // 180, while the real number 90.0 counts as no rotation. A malformed box yields A4, not the
    // box of the parent.
    struct Case {
        const char* attrs;
        double w_pt, h_pt, w_mm, h_mm;
        int rotation;
        bool well_formed;
    } cases[] = {
        {"/MediaBox [0 0 612 792]", 612, 792, 215.9, 279.4, 0, true},
        {"/MediaBox [612 792 0 0]", 612, 792, 215.9, 279.4, 0, true},
        {"", 300, 400, 105.8, 141.1, 0, true},  // inherited from the Pages node
        {"/Rotate -90", 300, 400, 105.8, 141.1, 270, true},
        {"/Rotate 540", 300, 400, 105.8, 141.1, 180, true},
        {"/Rotate 90.0", 300, 400, 105.8, 141.1, 0, false},
        {"/MediaBox [0 0 /A4 842]", 595.28, 841.89, 210.0, 297.0, 0, false},
        {"/MediaBox [0 0 612]", 595.28, 841.89, 210.0, 297.0, 0, false},
        {"/MediaBox [0 0 100.125 50.004]", 100.13, 50.0, 35.3, 17.6, 0, true},
    };
    std::vector<std::string> attrs;
    for (const auto& c : cases) attrs.push_back(c.attrs);
    std::string path = dir.file("pages.pdf");
    // The 300 x 400 box on the root differs from A4 and from the boxes in the table, so a page
    // that inherits can be told from one that fell back to the default.
    testkit::write_file(path, tree_pdf(attrs, "/MediaBox [0 0 300 400]"));

    auto info = inspect_pdf(path);
    ASSERT_TRUE(info) << info.error().display();
    // This has to stop the test on a mismatch, since the loop below indexes pages by case number.
    ASSERT_EQ(info->page_count, std::size(cases));
    auto oracle = pdfinfo_pages(path, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& p = info->pages[i];
        EXPECT_EQ(p.page_number, i + 1);
        EXPECT_DOUBLE_EQ(p.width_pt, c.w_pt) << c.attrs;
        EXPECT_DOUBLE_EQ(p.height_pt, c.h_pt) << c.attrs;
        EXPECT_DOUBLE_EQ(p.width_mm, c.w_mm) << c.attrs;
        EXPECT_DOUBLE_EQ(p.height_mm, c.h_mm) << c.attrs;
        EXPECT_EQ(p.rotation, c.rotation) << c.attrs;
        // The outside reader agrees wherever the attributes are well-formed.
        if (c.well_formed && i < oracle.size()) {
            // The tolerance leaves room for our rounding: pdfinfo can print 100.125 where the
            // inspection gives 100.13.
            EXPECT_NEAR(oracle[i].w, c.w_pt, 0.01) << c.attrs;
            EXPECT_NEAR(oracle[i].h, c.h_pt, 0.01) << c.attrs;
            EXPECT_EQ(oracle[i].rot, c.rotation) << c.attrs;
        }
    }
    // The loop skips the comparison for pages pdfinfo did not report. Without this check a machine
    // that lacks the tool would pass with nothing compared.
    ASSERT_EQ(oracle.size(), std::size(cases));
    EXPECT_EQ(info->file_name, "pages.pdf");
    EXPECT_EQ(info->pdf_version, "1.7");
    EXPECT_FALSE(info->encrypted);
    EXPECT_FALSE(info->has_xmp_metadata);
}

TEST(Inspect, InheritanceStopsAfterThirtyTwoDictionaries) {
    TempDir dir;
    // A chain of Pages nodes; the MediaBox sits on the top one.
    auto chain = [](int depth) {
        std::vector<std::string> objs;
        objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
        for (int i = 0; i < depth; ++i) {
            // Node i is object 2 + i, its child is the next object and its parent the one before.
            // With depth 2 the Pages nodes are objects 2 and 3, and the page is object 4 with
            // parent 3.
            int self = 2 + i;
            std::string parent = i == 0 ? "/MediaBox [0 0 100 200]" : fmt::format("/Parent {} 0 R", self - 1);
            objs.push_back(fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 {} >>", self + 1, parent));
        }
        objs.push_back(fmt::format("<< /Type /Page /Parent {} 0 R >>", 1 + depth));
        return testkit::build_pdf(objs);
    };
    // The page itself counts towards the thirty-two. With 31 ancestors the top node is the 32nd
    // dictionary looked at and its width of 100 is found; with 32 it would be the 33rd, so the
    // page gets the A4 width of 595.28.
    struct Case {
        int ancestors;
        double width;
    } cases[] = {{1, 100}, {2, 100}, {31, 100}, {32, 595.28}};
    for (const auto& c : cases) {
        std::string path = dir.file(fmt::format("chain{}.pdf", c.ancestors));
        testkit::write_file(path, chain(c.ancestors));
        auto info = inspect_pdf(path);
        ASSERT_TRUE(info) << info.error().display();
        ASSERT_EQ(info->pages.size(), 1u);
        EXPECT_DOUBLE_EQ(info->pages[0].width_pt, c.width) << c.ancestors;
    }
}

TEST(Inspect, NullOrDanglingEntriesCountAsPresent) {
    // A page entry that is null, or refers to an object the file lacks, stops the walk up the
    // tree: the page gets the default box or no rotation, not its parent's. The catalog's
    // Metadata entry counts whatever its value.
    struct Case {
        const char* what;
        const char* page_attrs;
        const char* catalog_attrs;
        double w_pt, h_pt;
        int rotation;
        bool xmp;
    } cases[] = {
        {"inherits when absent", "", "", 612, 792, 90, false},
        {"MediaBox null", "/MediaBox null", "", 595.28, 841.89, 90, false},
        {"MediaBox dangling", "/MediaBox 99 0 R", "", 595.28, 841.89, 90, false},
        {"Rotate null", "/Rotate null", "", 612, 792, 0, false},
        {"Rotate dangling", "/Rotate 99 0 R", "", 612, 792, 0, false},
        {"Metadata null", "", "/Metadata null", 612, 792, 90, true},
        {"Metadata dangling", "", "/Metadata 99 0 R", 612, 792, 90, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.file("attrs.pdf");
        // The parent supplies both a box and a rotation, neither equal to the default. A result of
        // 612 x 792 or 90 therefore means the value was inherited, and 595.28 x 841.89 or 0 means
        // the walk stopped at the page.
        testkit::write_file(path, testkit::build_pdf({fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", c.catalog_attrs),
                                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] "
                                                      "/Rotate 90 >>",
                                                      fmt::format("<< /Type /Page /Parent 2 0 R {} >>", c.page_attrs)}));
        auto info = inspect_pdf(path);
        ASSERT_TRUE(info) << c.what << ": " << info.error().display();
        ASSERT_EQ(info->pages.size(), 1u) << c.what;
        EXPECT_DOUBLE_EQ(info->pages[0].width_pt, c.w_pt) << c.what;
        EXPECT_DOUBLE_EQ(info->pages[0].height_pt, c.h_pt) << c.what;
        EXPECT_EQ(info->pages[0].rotation, c.rotation) << c.what;
        EXPECT_EQ(info->has_xmp_metadata, c.xmp) << c.what;
    }
}

TEST(Inspect, InfoStringsAndXmp) {
    TempDir dir;
    std::string path = dir.file("meta.pdf");
    // Object 4 is the Info dictionary, with a different kind of value under each key: UTF-16 with
    // a byte order mark, blanks alone, a name where a string belongs, an octal escape, UTF-8 with
    // its mark, and text with blanks around it. ModDate is left out.
    testkit::write_file(path, testkit::build_pdf(
        {"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
         "<< /Title <FEFF004C00FC006D0061> /Author (   ) /Subject /Name /Creator (Caf\\351) /Producer (\xEF\xBB\xBFplain) "
         "/Keywords ( spaced\\t) /CreationDate (D:20240101120000Z) >>",
         "<< /Length 0 >>\nstream\n\nendstream"},
        "/Info 4 0 R"));
    auto info = inspect_pdf(path);
    ASSERT_TRUE(info) << info.error().display();
    const auto& m = info->metadata;
    // The hex string is UTF-16BE, so 00FC becomes the two UTF-8 bytes C3 BC and the leading FEFF
    // is dropped.
    EXPECT_EQ(m.title, "L\xC3\xBCma");
    // Blanks are trimmed first and an empty remainder counts as no value. The subject is missing
    // for another reason: /Name is not a string.
    EXPECT_EQ(m.author, std::nullopt);
    EXPECT_EQ(m.subject, std::nullopt);
    EXPECT_EQ(m.creator, "Caf\xC3\xA9");  // PDFDocEncoding, not U+FFFD
    EXPECT_EQ(m.producer, "plain");
    // Trimming takes off the leading space and also the tab that the escape \t stands for.
    EXPECT_EQ(m.keywords, "spaced");
    // The date is passed on as the raw PDF string, without being parsed or reformatted.
    EXPECT_EQ(m.creation_date, "D:20240101120000Z");
    EXPECT_EQ(m.mod_date, std::nullopt);
    EXPECT_TRUE(info->has_xmp_metadata);

    // A direct Info dictionary counts as none.
    testkit::write_file(path, testkit::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                  "<< /Type /Page /Parent 2 0 R >>"},
                                                 "/Info << /Title (Direct) >>"));
    auto direct = inspect_pdf(path);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->metadata.title, std::nullopt);
}

TEST(Inspect, DecodePdfStrings) {
    // Literals with a zero byte need the s suffix, since without it the string would end at that
    // byte. The first case has an odd byte after the UTF-16 text, which is dropped. D83D DE00 is a
    // surrogate pair and gives one character, whereas D83D followed by 0041 gives U+FFFD and then
    // A. Bytes without a mark that form valid UTF-8 are kept as they are; a lone E9 is not valid
    // UTF-8 and is read as PDFDocEncoding.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xFE\xFF\x00\x41\x00"s, "A"},
        {"\xEF\xBB\xBF\x41", "A"},
        {"\xE9", "\xC3\xA9"},  // PDFDocEncoding (Latin-1 range)
        {"\x80", "\xE2\x80\xA2"},  // PDFDocEncoding bullet
        {"\x95", "\xC5\x81"},
        {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
        {"\xFE\xFF\xD8\x3D\x00\x41"s, "\xEF\xBF\xBD" "A"},
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_pdf_string_cow(c.bytes), c.text);
}

TEST(Inspect, ShaMatchesSha256sumAndUnreadableIsIoError) {
    TempDir dir;
    std::string path = dir.file("doc.pdf");
    std::string content = testkit::text_pdf({"hello"});
    content += std::string(200000, 'x');  // spans several 64 KiB chunks
    testkit::write_file(path, content);
    auto ours = compute_sha256(path);
    ASSERT_TRUE(ours);
    auto theirs = testkit::run_command("sha256sum " + shell_quote(path));
    EXPECT_EQ(*ours, theirs.output.substr(0, 64));

    auto missing = compute_sha256(dir.file("none"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "I/O error: " + dir.file("none") + ": No such file or directory (os error 2)");
}

TEST(Inspect, NonPdfAndDamagedFilesArePdfInvalid) {
    TempDir dir;
    std::string text = dir.file("notes.pdf");
    testkit::write_file(text, "just some text, not a PDF");
    auto r = inspect_pdf(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "PDF_INVALID");

    // The file's name mentions decryption; only the library's message counts.
    std::string damaged = dir.file("report.decrypted.pdf");
    testkit::write_file(damaged, "%PDF-1.4\n1 0 obj << /Type /Catalog >> garbage");
    auto l = load_pdf_doc(damaged);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().code(), "PDF_INVALID") << l.error().display();
    EXPECT_EQ(extract_pdf_text(damaged).error().code(), "PDF_INVALID");

    // A file gone before it is read is the file system's failure, not a damaged document.
    auto gone = load_pdf_doc(dir.file("missing.pdf"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "I/O error: " + dir.file("missing.pdf") + ": No such file or directory (os error 2)");
}

TEST(Inspect, EncryptedFilesAreInspectedButNotLoaded) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf");
    // The two pages differ in size and only the first is rotated, so mixed-up pages would show in
    // the checks on the encrypted copies.
    testkit::write_file(plain, tree_pdf({"/MediaBox [0 0 612 792] /Rotate 90", "/MediaBox [0 0 200 100]"}, ""));
    // The 128-bit variants use RC4 unless AES is asked for, and newer qpdf releases refuse to
    // write that without --allow-weak-crypto.
    const char* variants[] = {"--allow-weak-crypto --encrypt user owner 128 --", "--allow-weak-crypto --encrypt '' owner 128 --", "--encrypt user owner 256 --"};
    int i = 0;
    for (const char* args : variants) {
        std::string locked = dir.file(fmt::format("locked{}.pdf", i++));
        auto made = testkit::run_command(fmt::format("qpdf {} {} {}", args, shell_quote(plain), shell_quote(locked)));
        // A failed qpdf run must end the test here, or the checks below would blame the inspection
        // for a file that was never made.
        ASSERT_EQ(made.status, 0) << args;
        auto info = inspect_pdf(locked);
        ASSERT_TRUE(info) << args << ": " << info.error().display();
        EXPECT_TRUE(info->encrypted);
        EXPECT_EQ(info->metadata.title, std::nullopt);
        ASSERT_EQ(info->page_count, 2u) << args;
        // PDF encryption covers strings and streams but not numbers, so the boxes and rotations
        // can be read without a password.
        EXPECT_DOUBLE_EQ(info->pages[0].width_pt, 612);
        EXPECT_EQ(info->pages[0].rotation, 90);
        EXPECT_DOUBLE_EQ(info->pages[1].height_pt, 100);

        // Loading and text extraction must refuse with the same code and wording, so both errors
        // go through one set of checks.
        for (auto err : {load_pdf_doc(locked).error(), extract_pdf_text(locked).error()}) {
            EXPECT_EQ(err.code(), "PDF_ENCRYPTED");
            EXPECT_EQ(err.display(),
                      "This PDF is password-protected or encrypted: Encrypted PDFs require decryption before editing");
        }
    }
}

TEST(TextExtraction, LibraryTextThenOperatorFallback) {
    TempDir dir;
    // Page 1: ordinary text. Page 2: a font-less TJ the extractor cannot show. Page 3: nothing.
    std::string path = dir.file("t.pdf");
    // References follow the list order: the font is object 3, the pages are 4, 6 and 8, and each
    // content stream comes right after its page. The third page has no Contents entry at all.
    testkit::write_file(path, testkit::build_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
         "<< /Length 38 >>\nstream\nBT /F1 12 Tf 20 200 Td (Hello page) Tj ET\nendstream",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 7 0 R >>",
         "<< /Length 45 >>\nstream\nBT [(Hel) -20 (lo)] TJ (a) Tj (b) ' 1 2 (c) \" ET\nendstream",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"}));
    auto r = extract_pdf_text(path);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->page_count, 3u);
    EXPECT_EQ(r->pages[0].text, "Hello page");
    // The fallback joins the pieces of one TJ array, so (Hel) and (lo) become Hello and the -20
    // between them adds no space. Each further showing operator, Tj, ' and ", starts a new line.
    // The 1 and 2 before (c) are spacing operands of the " operator and are not text.
    EXPECT_EQ(r->pages[1].text, "Hello\na\nb\nc");
    // A page without content is not an error. It keeps its entry and its number, so positions in
    // the result still match the document.
    EXPECT_EQ(r->pages[2].text, "");
    EXPECT_EQ(r->pages[2].page_number, 3u);
}

TEST(TextExport, MarkdownAndPlainTextByteForByte) {
    TempDir dir;
    std::string in = dir.file("report.pdf");
    // The second page is blank to show how each format treats a page without text: Markdown prints
    // a placeholder line, plain text leaves the space under the heading empty. The Markdown title
    // is the input's file name without its ending, hence "report".
    testkit::write_file(in, testkit::text_pdf({"First page", ""}));
    struct Case {
        ExportTextFormat format;
        const char* name;
        const char* expected;
    } cases[] = {
        {ExportTextFormat::Markdown, "out.md",
         "# report\n\n## Page 1\n\nFirst page\n\n## Page 2\n\n_(No extractable text on this page)_\n\n"},
        {ExportTextFormat::Txt, "out.txt", "===== Page 1 =====\nFirst page\n\n===== Page 2 =====\n\n\n"},
    };
    for (const auto& c : cases) {
        auto r = export_text_document(in, dir.file(c.name), c.format);
        ASSERT_TRUE(r) << r.error().display();
        // The whole file is compared, so the blank lines at its end are part of the format too.
        EXPECT_EQ(testkit::read_file(dir.file(c.name)), c.expected);
        EXPECT_EQ(r->summary, "Exported 2 page(s)");
        EXPECT_EQ(r->page_count, 2u);
        // The size is in bytes. The expected texts are ASCII without zero bytes, so their string
        // length is the same number.
        EXPECT_EQ(r->file_size, std::string(c.expected).size());
        EXPECT_EQ(r->output_paths, std::vector<std::string>{dir.file(c.name)});
    }
}
