// Line diff, page pairing and the Markdown report of the document comparison.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "pdf/diff.hpp"
#include "pdf/security_ops.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;
using namespace std::string_literals;

namespace {

// One diff line as a compact text: "=a 1/1", "-b 2/", "+x /2".
std::string brief(const DiffLine& l) {
    char k = l.kind == DiffLineKind::Equal ? '=' : l.kind == DiffLineKind::Added ? '+' : '-';
    // A missing number prints as nothing, so the side of the slash tells which document the line
    // belongs to.
    auto num = [](const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : std::string(); };
    return fmt::format("{}{} {}/{}", k, l.text, num(l.line_a), num(l.line_b));
}

// Turns a whole diff into strings, so that one comparison checks kind, text, numbering and order
// together.
std::vector<std::string> brief(const std::vector<DiffLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(brief(l));
    return out;
}

// A document whose pages show the given lines, one text line each, top to bottom.
std::string lines_pdf(const std::vector<std::vector<std::string>>& pages) {
    // The first three slots are reserved for catalog, page tree and font, and filled after the
    // loop, because the page tree needs the finished list of kids. Object n sits at index n - 1.
    std::vector<std::string> objs(3);
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Each page takes two objects, the page and then its content. The third page (i = 2) is
        // object 8 with content 9, so the two push_back calls below must keep their order.
        size_t page_no = 4 + 2 * i;
        kids += fmt::format("{} 0 R ", page_no);
        std::string content;
        // A page without lines still gets a content stream, an empty one; this is how the tests
        // make blank pages.
        if (!pages[i].empty()) {
            content = "BT /F1 12 Tf 14 TL 72 720 Td";
            // T* moves down by the 14-point leading set with TL. Lines go in unescaped, so a test
            // line must not contain an unbalanced parenthesis or a backslash.
            for (const auto& line : pages[i]) content += " (" + line + ") Tj T*";
            content += " ET";
        }
        objs.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                   page_no + 1));
        objs.push_back(testkit::stream_object(content));
    }
    objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objs[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
    objs[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    return testkit::build_pdf(objs);
}

}  // namespace

TEST(NormalizeLines, SplitsAtEachBreakTrimsTheEndAndDropsEmptyLines) {
    // The cases fix three rules: CR, LF and CRLF all end a line, white space is trimmed at the end
    // but kept at the start, and a line left empty disappears. Hence "a\r\n\r\nb" yields two
    // lines, not three.
    struct Case {
        std::string text;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"a\r\n\r\nb   \n   \n", {"a", "b"}},
        {"  a\n\ta \t", {"  a", "\ta"}},
        {"one\rtwo\n\nthree", {"one", "two", "three"}},
        {"x\xE3\x80\x80\xC2\xA0\nend", {"x", "end"}},  // ideographic and no-break spaces at the end
        {"", {}},
        {"\n\r \r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_lines(c.text), c.lines) << c.text;
}

TEST(ComputeLineDiff, Cases) {
    struct Case {
        const char* name;
        LineList a, b;
        std::vector<std::string> expected;
    } cases[] = {
        {"one line changed", {"a", "b", "c"}, {"a", "x", "c"}, {"=a 1/1", "-b 2/", "+x /2", "=c 3/3"}},
        {"identical", {"a", "b"}, {"a", "b"}, {"=a 1/1", "=b 2/2"}},
        {"both empty", {}, {}, {}},
        {"all added", {}, {"a", "b"}, {"+a /1", "+b /2"}},
        {"all removed", {"a", "b"}, {}, {"-a 1/", "-b 2/"}},
        {"tie: removal first", {"a", "b"}, {"b", "a"}, {"-a 1/", "=b 2/1", "+a /2"}},
        {"replaced block", {"x", "y"}, {"p", "q"}, {"-x 1/", "-y 2/", "+p /1", "+q /2"}},
        {"suffix numbering", {"a", "b", "z"}, {"c", "z"}, {"-a 1/", "-b 2/", "+c /1", "=z 3/2"}},
        {"prefix and suffix overlap", {"a", "a"}, {"a", "a", "a"}, {"=a 1/1", "=a 2/2", "+a /3"}},
        {"leading spaces count", {"  a"}, {"a"}, {"-  a 1/", "+a /1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(brief(compute_line_diff(c.a, c.b)), c.expected) << c.name;
}

TEST(ComputeLineDiff, TableUpTo250000CellsThenTheLinearFallback) {
    // Owns the text that the views below borrow, so it must neither grow nor go away while a, b,
    // pa and pb are in use. Index 500 is left for the last block, where it is a line that A lacks.
    std::vector<std::string> store;
    for (int i = 0; i < 501; ++i) store.push_back(fmt::format("line {}", i));
    // A: L0..L499; B: L1..L499 then L0 (a moved line), 500 x 500 cells.
    std::vector<std::string_view> a(store.begin(), store.begin() + 500);
    // Together with the push below, B is A rotated by one. The first and last lines differ on the
    // two sides, so no common prefix or suffix shrinks the table: 500 x 500 = 250,000 cells,
    // exactly the limit.
    std::vector<std::string_view> b(store.begin() + 1, store.begin() + 500);
    b.push_back(store[0]);
    auto table = compute_line_diff(a, b);
    // 499 lines stay equal, and the moved line counts twice, once removed and once added: 501
    // entries.
    ASSERT_EQ(table.size(), 501u);
    EXPECT_EQ(brief(table.front()), "-line 0 1/");
    EXPECT_EQ(brief(table[1]), "=line 1 2/1");
    EXPECT_EQ(brief(table.back()), "+line 0 /500");

    // One more line in A: 501 x 500 cells exceeds the table, so the set-based fallback runs.
    std::vector<std::string> extra = {"only in A"};
    a.push_back(extra[0]);
    auto fallback = compute_line_diff(a, b);
    // One line exists in A alone, and the 500 lines of B follow in B's order as equal: 501 entries
    // again. A's copies of shared lines are not listed a second time.
    ASSERT_EQ(fallback.size(), 501u);
    EXPECT_EQ(brief(fallback.front()), "-only in A 501/");
    // The fallback does not pair positions, so an equal line carries its number in B and none in
    // A.
    EXPECT_EQ(brief(fallback[1]), "=line 1 /1");
    EXPECT_EQ(brief(fallback.back()), "=line 0 /500");  // moved, still equal, only lineB

    // The fallback after a common prefix numbers from the prefix on.
    std::vector<std::string_view> pa = {"same"}, pb = {"same"};
    for (int i = 0; i < 600; ++i) pa.push_back(store[i % 500]);
    for (int i = 0; i < 500; ++i) pb.push_back(store[500 - (i % 500)]);
    auto shifted = compute_line_diff(pa, pb);
    EXPECT_EQ(brief(shifted.front()), "=same 1/1");
    EXPECT_EQ(brief(shifted[1]), "-line 0 2/");
}

TEST(DisplayFileName, LastComponentOrDefault) {
    EXPECT_EQ(display_file_name("/home/u/Reports/q3.pdf"), "q3.pdf");
    EXPECT_EQ(display_file_name("q3.pdf"), "q3.pdf");
    // The byte FF cannot occur in UTF-8, so the whole name is replaced and not just the bad byte.
    EXPECT_EQ(display_file_name("/tmp/bad\xFF.pdf"), "document.pdf");
    EXPECT_EQ(display_file_name(""), "document.pdf");
}

TEST(DiffPdfs, GoldenReport) {
    TempDir dir;
    std::string a = dir.file("contract-v1.pdf"), b = dir.file("contract-v2.pdf");
    // Pages are paired by position: page 1 is modified, page 2 equal, and pages 3 and 4 have no
    // partner. Removed lines add up to 1 + 5 + 0 = 6; the blank page 4 counts as a removed page
    // with no lines.
    testkit::write_file(a, lines_pdf({{"a", "b", "c"}, {"same page"}, {"p1", "p2", "p3", "p4", "p5"}, {}}));
    testkit::write_file(b, lines_pdf({{"a", "x", "c"}, {"same page"}}));
    auto r = diff_pdfs(a, b);
    ASSERT_TRUE(r) << r.error().display();
    // The unchanged page 2 gets no section of its own, while the blank removed page 4 keeps its
    // heading and an empty diff block.
    EXPECT_EQ(r->markdown_report,
              "# Lumadoc Document Diff Report\n\n"
              "- **Document A**: `contract-v1.pdf` (4 pages)\n"
              "- **Document B**: `contract-v2.pdf` (2 pages)\n"
              "- **Summary**: 1 unchanged, 1 modified, 0 added, 2 removed pages (+1 / -6 lines)\n\n"
              "## Page 1 (Modified: +1 / -1)\n\n"
              "```diff\n"
              "  a\n"
              "- b\n"
              "+ x\n"
              "  c\n"
              "```\n\n"
              "## Page 3 (Removed: +0 / -5)\n\n"
              "```diff\n"
              "- p1\n- p2\n- p3\n- p4\n- p5\n"
              "```\n\n"
              "## Page 4 (Removed: +0 / -0)\n\n"
              "```diff\n"
              "```\n\n");
    EXPECT_EQ(r->pages_a, 4u);
    EXPECT_EQ(r->pages_b, 2u);
    ASSERT_EQ(r->pages.size(), 4u);
    // The unchanged page is missing from the Markdown but still present in the page list, so the
    // index stays the page number minus one.
    EXPECT_EQ(r->pages[1].status, PageDiffStatus::Unchanged);
    EXPECT_EQ(brief(r->pages[2].lines), (std::vector<std::string>{"-p1 1/", "-p2 2/", "-p3 3/", "-p4 4/", "-p5 5/"}));
    EXPECT_EQ(r->total_added_lines, 1u);
    EXPECT_EQ(r->total_removed_lines, 6u);

    // The other way round the pages are added.
    auto back = diff_pdfs(b, a);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->added_pages, 2u);
    EXPECT_EQ(brief(back->pages[2].lines.front()), "+p1 /1");
    EXPECT_NE(back->markdown_report.find("## Page 3 (Added: +5 / -0)\n\n"), std::string::npos);
}

TEST(DiffPdfs, IdenticalAndBlankDocumentsHaveNoDifferences) {
    TempDir dir;
    std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
    testkit::write_file(a, lines_pdf({{"one", "two"}, {}}));
    testkit::write_file(b, lines_pdf({{"one", "two"}, {}}));
    auto r = diff_pdfs(a, b);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->unchanged_pages, 2u);
    // Index 1 is the page that is blank in both documents: it counts as unchanged and has no diff
    // lines.
    EXPECT_TRUE(r->pages[1].lines.empty());
    // With no differences, one closing sentence takes the place of the page sections, and the
    // header with its totals stays.
    EXPECT_EQ(r->markdown_report,
              "# Lumadoc Document Diff Report\n\n"
              "- **Document A**: `a.pdf` (2 pages)\n"
              "- **Document B**: `b.pdf` (2 pages)\n"
              "- **Summary**: 2 unchanged, 0 modified, 0 added, 0 removed pages (+0 / -0 lines)\n\n"
              "_No textual differences detected between Document A and Document B._\n");
}

TEST(DiffPdfs, TheFirstDocumentsErrorWins) {
    TempDir dir;
    std::string good = dir.file("good.pdf"), bad = dir.file("bad.pdf"), locked = dir.file("locked.pdf");
    testkit::write_file(good, lines_pdf({{"x"}}));
    testkit::write_file(bad, "not a pdf at all");
    EncryptPdfOptions o;
    o.user_password = "u";
    ASSERT_TRUE(encrypt_pdf(good, o, locked));
    struct Case {
        std::string a, b;
        LumadocError::Kind kind;
    } cases[] = {
        {bad, locked, LumadocError::Kind::PdfInvalid},
        {locked, bad, LumadocError::Kind::PdfEncrypted},
        {good, locked, LumadocError::Kind::PdfEncrypted},
        {good, dir.file("missing.pdf"), LumadocError::Kind::Io},
    };
    for (const auto& c : cases) {
        auto r = diff_pdfs(c.a, c.b);
        ASSERT_FALSE(r) << c.a << " " << c.b;
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
    }
}
