// Text extraction on hostile, damaged and irregular documents, and on many pages at once.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "pdf/diff.hpp"
#include "pdf/redact.hpp"
#include "pdf/inspect.hpp"
#include "testkit.hpp"
#include "text_util.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;
using testkit::shell_quote;

namespace {

const char* const kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string content(std::string_view text) {
    return testkit::stream_object(fmt::format("BT /F1 24 Tf 72 720 Td ({}) Tj ET", text));
}

std::string page(int parent, int contents, std::string_view extra = "") {
    return fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                       "/Resources << /Font << /F1 3 0 R >> >> {}>>",
                       parent, contents, extra);
}

std::vector<std::string> two_page_form_start(int first_field, int widget) {
    return {
        fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{} 0 R] /NeedAppearances true >> >>",
                    first_field),
        "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
        kFont,
        page(2, 5, fmt::format("/Annots [{} 0 R] ", widget)),
        content("Form page one"),
        page(2, 7),
        content("Form page two"),
    };
}

std::string widget(int parent) {
    return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (leaf) /V (v) /Parent {} 0 R "
                       "/Rect [0 0 100 20] /P 4 0 R >>",
                       parent);
}

// Two pages; the form's field tree repeats each node twice among its parent's Kids, so it
// expands to 2^depth fields while the file stays a few kilobytes.
std::string shared_kids_form_pdf(int depth) {
    const int first = 8, leaf = first + depth;
    std::vector<std::string> objs = two_page_form_start(first, leaf);
    for (int d = 0; d < depth; ++d) {
        std::string parent = d ? fmt::format("/Parent {} 0 R ", first + d - 1) : "";
        objs.push_back(fmt::format("<< /T (f{}) {}/Kids [{} 0 R {} 0 R] >>", d, parent, first + d + 1, first + d + 1));
    }
    objs.push_back(widget(leaf - 1));
    return testkit::build_pdf(objs);
}

// The same expansion with distinct nodes: at each level two fields share one indirect Kids array.
std::string shared_kids_array_form_pdf(int depth) {
    // Level d: fields 8+3d and 9+3d, both with Kids 10+3d, which holds the next level's two fields.
    const int first = 8, leaf = first + 3 * depth;
    std::vector<std::string> objs = two_page_form_start(first, leaf);
    for (int d = 0; d < depth; ++d) {
        const int a = first + 3 * d, parent = d ? a - 3 : 0;
        for (int k = 0; k < 2; ++k)
            objs.push_back(fmt::format("<< /T (f{}x{}) {}/Kids {} 0 R >>", d, k,
                                       parent ? fmt::format("/Parent {} 0 R ", parent) : "", a + 2));
        objs.push_back(d + 1 < depth ? fmt::format("[{} 0 R {} 0 R]", a + 3, a + 4) : fmt::format("[{} 0 R]", leaf));
    }
    objs.push_back(widget(leaf - 3));
    return testkit::build_pdf(objs);
}

// Two pages whose cross-reference offset points nowhere, so both libraries rebuild it, over a
// run of stray trailer openings that the text library's repair reparses to the end of the file each time.
std::string damaged_xref_pdf(int stray_trailers) {
    std::string pdf = testkit::text_pdf({"Repaired page one", "Repaired page two"});
    std::string junk;
    for (int i = 0; i < stray_trailers; ++i) junk += "trailer\n<<\n";
    pdf.insert(pdf.find("xref\n"), junk);
    pdf.replace(pdf.rfind("startxref\n"), std::string::npos, "startxref\n999999\n%%EOF\n");
    return pdf;
}

std::vector<std::string> texts_of(const PdfTextResult& r) {
    std::vector<std::string> out;
    for (const auto& p : r.pages) out.push_back(p.text);
    return out;
}

// pdftotext's text of each page, trimmed.
std::vector<std::string> pdftotext_pages(const std::string& path) {
    auto r = testkit::run_command("pdftotext -q " + shell_quote(path) + " -");
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t ff; (ff = r.output.find('\f', start)) != std::string::npos; start = ff + 1)
        out.emplace_back(trim_unicode(std::string_view(r.output).substr(start, ff - start)));
    return out;
}

}  // namespace

TEST(HostileInput, ExtractionExportAndComparisonFinishWithThePageTexts) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> texts;
    } cases[] = {
        {"shared-kids form", shared_kids_form_pdf(30), {"Form page one", "Form page two"}},
        {"shared Kids arrays", shared_kids_array_form_pdf(30), {"Form page one", "Form page two"}},
        {"damaged cross-reference", damaged_xref_pdf(12000), {"Repaired page one", "Repaired page two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("hostile.pdf"), clean = dir.file("clean.pdf");
        testkit::write_file(path, c.bytes);
        testkit::write_file(clean, testkit::text_pdf(c.texts));

        auto text = extract_pdf_text(path);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(texts_of(*text), c.texts);

        auto exported = export_text_document(path, dir.file("out.txt"), ExportTextFormat::Txt);
        ASSERT_TRUE(exported) << exported.error().display();
        EXPECT_EQ(testkit::read_file(dir.file("out.txt")),
                  fmt::format("===== Page 1 =====\n{}\n\n===== Page 2 =====\n{}\n\n", c.texts[0], c.texts[1]));

        auto diff = diff_pdfs(path, clean);
        ASSERT_TRUE(diff) << diff.error().display();
        EXPECT_EQ(diff->unchanged_pages, 2u);
        EXPECT_EQ(diff->modified_pages, 0u);

        // Redaction reads its own output back through the same extraction.
        RedactionOptions options;
        options.custom_keywords = {"one"};
        options.replacement = "[X]";
        auto redacted = redact_pii(path, options, dir.file("redacted.pdf"));
        ASSERT_TRUE(redacted) << redacted.error().display();
        EXPECT_EQ(redacted->total_hits, 1u);
    }
}

TEST(TextExtraction, PageTextsFollowThePagesInspectionLists) {
    const std::string font = kFont;
    struct Case {
        const char* name;
        std::vector<std::string> objects;
        std::vector<std::string> texts;
    } cases[] = {
        // Page 4 also has Kids: read as a tree node, it is not a page itself.
        {"page with Kids",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 8 0 R] /Count 3 >>", font,
          page(2, 5, "/Kids [6 0 R] "), content("First"), page(4, 7), content("Second"), page(2, 9), content("Third")},
         {"Second", "Third"}},
        // An array among the Kids (object 12) is listed as a page without content.
        {"array among Kids",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 12 0 R 8 0 R 10 0 R] /Count 4 >>", font,
          page(2, 5), content("First"), page(2, 7), content("Second"), page(2, 9), content("Third"), page(2, 11),
          content("Fourth"), "[6 0 R]"},
         {"First", "", "Third", "Fourth"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("tree.pdf");
        testkit::write_file(path, testkit::build_pdf(c.objects));
        auto info = inspect_pdf(path);
        ASSERT_TRUE(info) << info.error().display();
        ASSERT_EQ(info->page_count, c.texts.size());
        auto text = extract_pdf_text(path);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(texts_of(*text), c.texts);
    }
}

TEST(TextExtraction, ManyPagesComeBackInOrderAsPdftotextReadsThem) {
    TempDir dir;
    std::vector<std::string> texts;
    for (int i = 1; i <= 61; ++i) texts.push_back(i % 10 == 0 ? "" : fmt::format("Line of page {}", i));
    std::string path = dir.file("many.pdf");
    testkit::write_file(path, testkit::text_pdf(texts));
    auto expected = pdftotext_pages(path);
    ASSERT_EQ(expected.size(), texts.size());
    auto text = extract_pdf_text(path);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(texts_of(*text), expected);
    for (size_t i = 0; i < text->pages.size(); ++i) EXPECT_EQ(text->pages[i].page_number, i + 1);
}
