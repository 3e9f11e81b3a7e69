#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>

#include "pdf/inspect.hpp"
#include "pdf/merge_split.hpp"
#include "pdf/organize.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using testkit::qpdf_check_ok;
using testkit::run_command;
using testkit::shell_quote;
using testkit::TempDir;

namespace {

// The size is that of the page before turning: a 300 by 400 page with rotation 270 still reads 300
// by 400 here.
struct PageView {
    double width = 0, height = 0;
    int rotation = 0;
};

// Standard error is dropped and the exit status is not looked at, so a file the tool cannot read
// gives an empty or short text. Callers notice this through a missing version or a wrong page
// count.
std::string pdfinfo(const std::string& path, const std::string& args = "") {
    return run_command(fmt::format("pdfinfo {} {} 2>/dev/null", args, shell_quote(path))).output;
}

std::string pdf_version(const std::string& path) {
    std::istringstream in(pdfinfo(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PDF version:", 0) == 0) {
            // The label "PDF version:" is 12 characters long; reading a word from the rest skips
            // the padding in front of the number.
            std::istringstream v(line.substr(12));
            std::string version;
            v >> version;
            return version;
        }
    }
    return "";
}

// Page sizes and rotations as pdfinfo sees them.
std::vector<PageView> pages_of(const std::string& path) {
    std::vector<PageView> out;
    // With a page range pdfinfo prints a size line and a rotation line for each page instead of
    // one size for the document. The upper end is far above any page count used here and is cut to
    // the last page.
    std::string info = pdfinfo(path, "-f 1 -l 100000");
    std::istringstream in(info);
    std::string line;
    while (std::getline(in, line)) {
        double w, h;
        int n, r;
        // The size line of a page comes before its rotation line, so the first opens an entry and
        // the second completes the newest one. On a rotation line the first pattern stops after
        // the page number and returns 1, not 3. A space in the pattern matches a run of spaces,
        // which takes care of column padding.
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &n, &w, &h) == 3) out.push_back({w, h, 0});
        else if (std::sscanf(line.c_str(), "Page %d rot: %d", &n, &r) == 2 && !out.empty()) out.back().rotation = r;
    }
    return out;
}

std::string text_of(const std::string& path) {
    return run_command(fmt::format("pdftotext -layout {} - 2>/dev/null", shell_quote(path))).output;
}

// The page texts in order, one word per page in these fixtures.
std::vector<std::string> words_of(const std::string& path) {
    std::vector<std::string> out;
    // pdftotext ends a page with a form feed, which counts as white space here, so page breaks
    // separate words just as spaces do.
    std::istringstream in(text_of(path));
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

std::string write_pdf(const TempDir& dir, const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    testkit::write_file(path, bytes);
    return path;
}

// Three pages whose MediaBox, Resources and Rotate sit on the Pages node; page 3 overrides Rotate.
std::string inherited_pdf() {
    // The texts become objects 1, 2, 3 and so on by position, and the references rely on that: the
    // Kids 4, 6 and 8 are the fourth, sixth and eighth texts. Adding an object in the middle means
    // renumbering those after it.
    return testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 /MediaBox [0 0 300 400] /Rotate 90"
        " /Resources << /Font << /F1 3 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
        testkit::stream_object("BT /F1 12 Tf 20 20 Td (One) Tj ET"),
        "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
        testkit::stream_object("BT /F1 12 Tf 20 20 Td (Two) Tj ET"),
        "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Rotate 270 >>",
        testkit::stream_object("BT /F1 12 Tf 20 20 Td (Six) Tj ET"),
    });
}

// Page 1 links to page 3 (a Dest array), page 3 back to page 1 (a GoTo action).
std::string linked_pdf() {
    // Object 6 is the link on page 1 and names page object 5; object 7 is the link on page 3 and
    // names page object 3. Page 2 has no annotations, so link_targets() gives it an empty row.
    return testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [6 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Annots [7 0 R] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [5 0 R /Fit] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /GoTo /D [3 0 R /XYZ 0 200 0] >> >>",
    });
}

// The same links through named destinations: a names tree (strings) and the old Dests dictionary (names).
std::string named_links_pdf() {
    // Both lookup tables hang from the catalog, not from a page, so pages copied without them
    // would keep names that lead nowhere. The targets are the same as in linked_pdf(), which lets
    // the link test expect the same rows for both.
    return testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(sec.3) [5 0 R /Fit]] >> >>"
        " /Dests << /back [3 0 R /XYZ 0 200 0] >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [6 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Annots [7 0 R] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /GoTo /D (sec.3) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest /back >>",
    });
}

// A new fixture object is made for each test, so tests share no files. The second input has its
// own page size, 300 by 750 against a default width of 612, which shows where a merged page came
// from even without its text.
struct Fixture : ::testing::Test {
    TempDir dir;
    std::string abc, de;
    void SetUp() override {
        abc = write_pdf(dir, "abc.pdf",
                        testkit::text_pdf({"Alpha", "Bravo", "Charlie"}));
        de = write_pdf(dir, "de.pdf", testkit::text_pdf({"Delta", "Echo"}, 300, 750));
    }
};

using Assembly = Fixture;

// Gives the expected words as a function call: the commas of a bare braced list would split the
// arguments of the EXPECT_EQ macro.
std::vector<std::string> sv(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

}  // namespace

TEST_F(Assembly, MergeKeepsInputOrderAndCarriesNoInfo) {
    // The first input has an Info dictionary; the output must not.
    std::string objs3 = testkit::build_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>",
         "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
         testkit::stream_object("BT /F1 12 Tf 10 10 Td (Info) Tj ET"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /Title (Secret title) /Author (Someone) >>"},
        "/Info 6 0 R");
    // The Info dictionary is object 6 and is reached from the trailer alone. No page refers to it,
    // so it can reach the output only if a merge carries over document-level data.
    std::string with_info = write_pdf(dir, "info.pdf", objs3);
    // The folder "out" does not exist yet, so the merge has to make it.
    std::string out = dir.file("out/merged.pdf");

    auto r = merge_pdfs({with_info, abc, de}, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->summary, "Merged 3 files into 6 page(s)");
    EXPECT_EQ(r->page_count, 6u);
    EXPECT_EQ(r->output_path, out);
    EXPECT_EQ(r->output_paths, std::vector<std::string>{out});
    EXPECT_EQ(r->file_size, testkit::read_file(out).size());
    EXPECT_TRUE(qpdf_check_ok(out));
    EXPECT_EQ(words_of(out), sv({"Info", "Alpha", "Bravo", "Charlie", "Delta", "Echo"}));
    std::string info = pdfinfo(out);
    EXPECT_EQ(pdf_version(out), "1.5");
    EXPECT_EQ(info.find("Secret"), std::string::npos);
    EXPECT_EQ(info.find("Someone"), std::string::npos);
    auto pages = pages_of(out);
    ASSERT_EQ(pages.size(), 6u);
    // Sizes confirm the order independently of the text: index 0 is the page of info.pdf, index 1
    // the first of abc.pdf and index 5 the last of de.pdf.
    EXPECT_EQ(pages[0].width, 100);
    EXPECT_EQ(pages[1].width, 612);
    EXPECT_EQ(pages[5].height, 750);

    // The same file twice contributes its pages twice.
    std::string twice = dir.file("twice.pdf");
    auto t = merge_pdfs({de, de}, twice);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ(words_of(twice), sv({"Delta", "Echo", "Delta", "Echo"}));
    EXPECT_TRUE(qpdf_check_ok(twice));
}

// Covers too few inputs, an input without pages and an input that is no PDF. In the last two a
// good file comes first, so a problem found at the second input must still leave no output behind.
TEST_F(Assembly, MergeRefusals) {
    std::string empty_doc = write_pdf(dir, "empty.pdf", testkit::zero_page_pdf());
    std::string junk = write_pdf(dir, "junk.pdf", "this is not a PDF");
    std::string out = dir.file("m.pdf");
    struct Case {
        std::vector<std::string> inputs;
        LumadocError::Kind kind;
        std::string detail;  // empty: any detail
    } cases[] = {
        {{}, LumadocError::Kind::InvalidArgument, "At least 2 PDF files are required for merge"},
        {{abc}, LumadocError::Kind::InvalidArgument, "At least 2 PDF files are required for merge"},
        {{abc, empty_doc}, LumadocError::Kind::PdfInvalid, "PDF has zero pages: " + empty_doc},
        {{abc, junk}, LumadocError::Kind::PdfInvalid, ""},
    };
    // The cases share one output path, so a file left by an earlier case would also be noticed in
    // a later one.
    for (const auto& c : cases) {
        auto r = merge_pdfs(c.inputs, out);
        ASSERT_FALSE(r) << c.inputs.size();
        EXPECT_EQ(r.error().kind(), c.kind);
        if (!c.detail.empty()) {
            EXPECT_EQ(r.error().detail(), c.detail);
        }
        EXPECT_FALSE(testkit::path_exists(out));
    }
}

TEST_F(Assembly, ExtractFollowsTheExpressionAndCarriesInheritedAttributes) {
    std::string src = write_pdf(dir, "inh.pdf", inherited_pdf());
    std::string out = dir.file("x.pdf");
    // The expression sets the order as well as the choice: "3,1" puts page 3 first.
    auto r = extract_pages(src, "3,1", out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->summary, "Extracted 2 of 3 page(s)");
    EXPECT_TRUE(qpdf_check_ok(out));
    auto pages = pages_of(out);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].width, 300);
    EXPECT_EQ(pages[0].height, 400);
    EXPECT_EQ(pages[0].rotation, 270);  // the page's own Rotate wins over the inherited one
    EXPECT_EQ(pages[1].rotation, 90);   // inherited, now on the page
    EXPECT_EQ(words_of(out), sv({"Six", "One"}));  // the inherited font still resolves

    // Every page selected by default; range errors come back unchanged.
    auto all = extract_pages(abc, "", dir.file("all.pdf"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->summary, "Extracted 3 of 3 page(s)");
    auto bad = extract_pages(abc, "2-9", dir.file("bad.pdf"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail(), "Page 9 is out of bounds (1..=3)");
    EXPECT_FALSE(testkit::path_exists(dir.file("bad.pdf")));
}

// Tests the two helpers directly on one page, object 4, whose parent is object 2. Attribute names
// are passed without the leading slash, while the keys read back through qpdf have it.
TEST(PageTree, FindAndMaterializeInheritedAttributes) {
    TempDir dir;
    std::string path = dir.file("inh.pdf");
    // Resources on the Pages node is a reference: it must come back as that reference.
    testkit::write_file(path, testkit::build_pdf({
                                  "<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 10 20] /Resources 3 0 R >>",
                                  "<< /Font << >> >>",
                                  "<< /Type /Page /Parent 2 0 R /CropBox [1 1 9 19] >>",
                              }));
    auto doc = load_pdf_doc(path);
    ASSERT_TRUE(doc);
    QPDF& q = doc->qpdf();
    QPDFObjGen page(4, 0);
    auto res = find_inherited_attr(q, page, "Resources");
    ASSERT_TRUE(res);
    // The reference itself has to come back. Expanding it would put a copy of the dictionary in
    // the page instead of a link to the shared object 3.
    EXPECT_TRUE(res->isIndirect());
    EXPECT_EQ(res->getObjGen(), QPDFObjGen(3, 0));
    EXPECT_FALSE(find_inherited_attr(q, page, "Rotate"));

    // Puts inherited values on the page itself, so that the page can leave its tree without losing
    // them. A key the page already has is kept, and one found nowhere, here Rotate, is not
    // invented.
    materialize_inherited_attrs(q, page);
    QPDFObjectHandle p = q.getObject(page);
    EXPECT_EQ(p.getKey("/MediaBox").unparse(), "[ 0 0 10 20 ]");
    EXPECT_EQ(p.getKey("/CropBox").unparse(), "[ 1 1 9 19 ]");  // its own, untouched
    EXPECT_EQ(p.getKey("/Resources").unparse(), "3 0 R");
    EXPECT_FALSE(p.hasKey("/Rotate"));
    // A second run must change nothing, so the whole text of the page object is compared before
    // and after.
    const std::string once = p.unparse();
    materialize_inherited_attrs(q, page);
    EXPECT_EQ(q.getObject(page).unparse(), once);
}

TEST_F(Assembly, OrganizeReordersDropsAndTurns) {
    std::string src = write_pdf(dir, "inh.pdf", inherited_pdf());
    std::string out = dir.file("o.pdf");
    // A plan item is a page number counted from 1 and a turn added to the rotation in effect,
    // inherited or not. The list gives the output order, and page 2 is dropped because no item
    // names it.
    auto r = organize_pages(src, {{3, 90}, {1, 0}}, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->summary, "Organized document to 2 page(s) (source had 3)");
    EXPECT_TRUE(qpdf_check_ok(out));
    auto pages = pages_of(out);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].rotation, 0);   // 270 + 90
    EXPECT_EQ(pages[1].rotation, 90);  // unchanged
    EXPECT_EQ(words_of(out), sv({"Six", "One"}));
}

TEST_F(Assembly, RotationArithmetic) {
    // Page 1 of abc has no Rotate; the delta alone decides, reduced into 0..359 without overflow.
    struct Case {
        // A negative turn ends up positive: -90 becomes 270, and 450 becomes 90. The two values
        // near the ends of int64_t are multiples of 360, so both expect 0; they are there to show
        // that the reduction copes with the full range of the type.
        int64_t delta;
        int expected;
    } cases[] = {
        {90, 90}, {-90, 270}, {450, 90}, {-360, 0}, {180, 180},
        {9223372036854775800LL, 9223372036854775800LL % 360},   // a multiple of 90 near the top
        {-9223372036854775800LL, (360 - 9223372036854775800LL % 360) % 360},
    };
    for (const auto& c : cases) {
        // Guards the table itself: a turn that is no multiple of 90 would be refused and would
        // test something else.
        ASSERT_EQ(c.delta % 90, 0);
        // Cases with the same expected rotation, such as 90 and 450, write to the same file. That
        // works because a result is read before the next case overwrites it.
        std::string out = dir.file(fmt::format("r{}.pdf", c.expected));
        auto r = organize_pages(abc, {{1, c.delta}}, out);
        ASSERT_TRUE(r) << c.delta << ": " << r.error().display();
        auto pages = pages_of(out);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].rotation, c.expected) << c.delta;
    }
}

// Items are checked in plan order, and within an item the page number comes before the turn. So
// {0, 45} is reported for its page, while {1, -30} followed by {9, 0} is reported for the turn of
// the first item.
TEST_F(Assembly, PlanChecksInOrder) {
    std::string out = dir.file("p.pdf");
    struct Case {
        std::vector<PagePlanItem> plan;
        LumadocError::Kind kind;
        std::string detail;
    } cases[] = {
        {{{1, 45}}, LumadocError::Kind::InvalidArgument, "Rotation delta must be a multiple of 90 degrees, got 45"},
        {{{0, 45}}, LumadocError::Kind::InvalidPageRange, "Page 0 out of bounds (1..=3)"},
        {{{4, 0}}, LumadocError::Kind::InvalidPageRange, "Page 4 out of bounds (1..=3)"},
        {{{1, -30}, {9, 0}}, LumadocError::Kind::InvalidArgument,
         "Rotation delta must be a multiple of 90 degrees, got -30"},
        {{{1, 0}, {9, 30}}, LumadocError::Kind::InvalidPageRange, "Page 9 out of bounds (1..=3)"},
    };
    for (const auto& c : cases) {
        auto r = organize_pages(abc, c.plan, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().detail(), c.detail);
    }
    EXPECT_FALSE(testkit::path_exists(out));
    // An empty plan is refused before the file is even looked at.
    auto empty = organize_pages(dir.file("missing.pdf"), {}, out);
    // The file named here does not exist, so getting the plan error instead of a read error is
    // what proves the order of the checks.
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), LumadocError::Kind::InvalidArgument);
    EXPECT_EQ(empty.error().detail(), "Page plan must keep at least one page");
}

TEST_F(Assembly, RepeatedPageIsCopiedAfterEarlierEdits) {
    std::string out = dir.file("rep.pdf");
    // Turns add up along the plan. The first item turns page 1 to 90, the third copies that state
    // and adds 0, the fourth copies it and adds 180. Measured from the source page instead, the
    // last two would be 0 and 180.
    auto r = organize_pages(abc, {{1, 90}, {2, 0}, {1, 0}, {1, 180}}, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(qpdf_check_ok(out));
    auto pages = pages_of(out);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].rotation, 90);
    EXPECT_EQ(pages[1].rotation, 0);
    EXPECT_EQ(pages[2].rotation, 90);   // copied after the first use was turned
    EXPECT_EQ(pages[3].rotation, 270);  // 90 + 180, and the earlier copies are left alone
    EXPECT_EQ(words_of(out), sv({"Alpha", "Bravo", "Alpha", "Alpha"}));

    // The repeats are distinct page objects sharing one content stream.
    auto doc = load_pdf_doc(out);
    ASSERT_TRUE(doc);
    auto all = doc->qpdf().getAllPages();
    // Indexes 0, 2 and 3 all show page 1 of the source. They need page objects of their own, as a
    // shared one could hold just one Rotate value, but the content stream can be shared and is not
    // stored again.
    EXPECT_NE(all[0].getObjGen(), all[2].getObjGen());
    EXPECT_EQ(all[0].getKey("/Contents").getObjGen(), all[2].getKey("/Contents").getObjGen());
    EXPECT_EQ(all[0].getKey("/Contents").getObjGen(), all[3].getKey("/Contents").getObjGen());
}

// The selection says which pages turn, not which are kept: the others stay in the output with a
// turn of 0, so the summary counts 3 pages in each case. An empty selection means the whole
// document.
TEST_F(Assembly, RotateSelectedPages) {
    struct Case {
        std::vector<uint32_t> selection;
        int64_t rotation;
        // Page 2 listed twice turns once: -90 gives 270, where two turns would give 180. The value
        // 720 is accepted as two full turns and changes nothing.
        std::vector<int> expected;
    } cases[] = {
        {{}, 180, {180, 180, 180}},
        {{2, 2, 7, 0}, -90, {0, 270, 0}},  // repeats and numbers outside the document do nothing
        {{1, 3}, 0, {0, 0, 0}},
        {{3}, 720, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::string out = dir.file("rot.pdf");
        auto r = rotate_selected_pages(abc, c.selection, c.rotation, out);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->summary, "Organized document to 3 page(s) (source had 3)");
        std::vector<int> got;
        for (const auto& p : pages_of(out)) got.push_back(p.rotation);
        EXPECT_EQ(got, c.expected) << c.rotation;
    }
    // Refused before the file is opened.
    auto bad = rotate_selected_pages(dir.file("missing.pdf"), {}, 100, dir.file("rot2.pdf"));
    // The path leads to no file, so an error about the angle shows that the angle is checked
    // first.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), LumadocError::Kind::InvalidArgument);
    EXPECT_EQ(bad.error().detail(), "Rotation angle must be 90, 180, or 270 degrees");
    // A document without pages gives an empty plan.
    std::string empty_doc = write_pdf(dir, "empty.pdf", testkit::zero_page_pdf());
    auto none = rotate_selected_pages(empty_doc, {}, 90, dir.file("rot3.pdf"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().detail(), "Page plan must keep at least one page");
}

TEST_F(Assembly, AssemblerRefusesMissingPagesAndEmptyResults) {
    // Moves the loaded document out of its result so that it can be handed on in a PageSource. The
    // sources are moved into assemble_pages(), so each block below loads its documents again.
    auto load = [&](const std::string& p) { return std::move(load_pdf_doc(p)).value(); };
    {
        std::vector<PageSource> sources;
        sources.push_back({load(abc), {{1, 0}}});
        // The second document has two pages and is asked for page 3. The first source is valid, so
        // the error must come before anything from it reaches the disk.
        sources.push_back({load(de), {{3, 0}}});
        auto r = assemble_pages(std::move(sources), dir.file("a.pdf"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), LumadocError::Kind::InvalidPageRange);
        EXPECT_EQ(r.error().detail(), "Page 3 does not exist in source document");
    }
    {
        std::vector<PageSource> sources;
        sources.push_back({load(abc), {}});
        sources.push_back({load(de), {}});
        auto r = assemble_pages(std::move(sources), dir.file("a.pdf"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), LumadocError::Kind::InvalidArgument);
        EXPECT_EQ(r.error().detail(), "Resulting PDF would have zero pages");
    }
    // This check has to stand before the next block, which writes the same path successfully.
    EXPECT_FALSE(testkit::path_exists(dir.file("a.pdf")));
    {
        // A source with an empty plan contributes nothing.
        std::vector<PageSource> sources;
        sources.push_back({load(abc), {}});
        sources.push_back({load(de), {{2, 0}}});
        auto r = assemble_pages(std::move(sources), dir.file("a.pdf"));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->summary, "Saved 1 page(s)");
        EXPECT_EQ(words_of(dir.file("a.pdf")), sv({"Echo"}));
    }
}

TEST_F(Assembly, SplitNamesSizesAndContents) {
    std::vector<std::string> texts;
    for (int i = 1; i <= 7; ++i) texts.push_back(fmt::format("Page{}", i));
    std::string report = write_pdf(dir, "report.pdf", testkit::text_pdf(texts));
    std::string outdir = dir.file("chunks");
    // Seven pages in steps of three give the ranges 1-3, 4-6 and 7. Page numbers in the names are
    // padded to three digits, and a chunk of one page carries a single number instead of a range.
    auto r = split_pdf_to_dir(report, outdir, 3);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->summary, "Split 7 page(s) into 3 file(s)");
    EXPECT_EQ(r->page_count, 7u);
    const std::vector<std::string> names = {"report_p001-003.pdf", "report_p004-006.pdf", "report_p007.pdf"};
    ASSERT_EQ(r->output_paths.size(), 3u);
    // The reported size covers the whole split, so it is compared with the sum over the three
    // files, while output_path names just the first of them.
    uint64_t total = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(r->output_paths[i], outdir + "/" + names[i]);
        total += testkit::read_file(r->output_paths[i]).size();
        EXPECT_TRUE(qpdf_check_ok(r->output_paths[i])) << names[i];
        EXPECT_EQ(pdf_version(r->output_paths[i]), "1.5");
    }
    EXPECT_EQ(r->output_path, r->output_paths[0]);
    EXPECT_EQ(r->file_size, total);
    EXPECT_EQ(words_of(r->output_paths[1]), sv({"Page4", "Page5", "Page6"}));
    EXPECT_EQ(words_of(r->output_paths[2]), sv({"Page7"}));

    // Inherited attributes travel with each chunk.
    std::string inh = write_pdf(dir, "inh.pdf", inherited_pdf());
    // The trailing slash must not turn into a double slash in the returned paths. The folder
    // already holds the chunks of the report, and the different stem keeps the two sets apart.
    auto s = split_pdf_to_dir(inh, outdir + "/", 1);
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_EQ(s->output_paths.size(), 3u);
    EXPECT_EQ(s->output_paths[1], outdir + "/inh_p002.pdf");
    // Page 2 has no size or rotation of its own: the 300 width and the 90 come from the Pages node
    // of the source, which this chunk was cut from.
    auto p2 = pages_of(s->output_paths[1]);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p2[0].width, 300);
    EXPECT_EQ(p2[0].rotation, 90);
    EXPECT_EQ(words_of(s->output_paths[1]), sv({"Two"}));
}

TEST_F(Assembly, SplitEdgeCases) {
    std::vector<std::string> twelve(12, "x");
    std::string a = write_pdf(dir, "a.pdf", testkit::text_pdf(twelve));
    // The chunk size is larger than the document, so the end of the range is cut to the last page
    // and the name says 012, not 100.
    auto big = split_pdf_to_dir(a, dir.file("big"), 100);
    ASSERT_TRUE(big) << big.error().display();
    EXPECT_EQ(big->output_paths, std::vector<std::string>{dir.file("big/a_p001-012.pdf")});

    std::string one = write_pdf(dir, "one.pdf", testkit::text_pdf({"x"}));
    auto single = split_pdf_to_dir(one, dir.file("one"), 5);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->output_paths, std::vector<std::string>{dir.file("one/one_p001.pdf")});
    EXPECT_EQ(single->summary, "Split 1 page(s) into 1 file(s)");

    // A name that is no usable stem falls back to "split".
    std::string odd = write_pdf(dir, "\xff.pdf", testkit::text_pdf({"x", "y"}));
    auto fallback = split_pdf_to_dir(odd, dir.file("odd"), 1);
    // The byte 0xFF is not valid UTF-8, so the file name cannot serve as text for the output
    // names.
    ASSERT_TRUE(fallback) << fallback.error().display();
    EXPECT_EQ(fallback->output_paths[1], dir.file("odd/split_p002.pdf"));

    // A step of zero would never move on through the pages, so it is refused as a bad argument.
    auto zero = split_pdf_to_dir(a, dir.file("zero"), 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().kind(), LumadocError::Kind::InvalidArgument);
    EXPECT_EQ(zero.error().detail(), "chunkSize must be >= 1");

    // Splitting blames the document here, with PdfInvalid, whereas rotate_selected_pages() on the
    // same kind of file reports an empty page plan.
    std::string empty_doc = write_pdf(dir, "empty.pdf", testkit::zero_page_pdf());
    auto none = split_pdf_to_dir(empty_doc, dir.file("none"), 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), LumadocError::Kind::PdfInvalid);
    EXPECT_EQ(none.error().detail(), "PDF has zero pages");
}

// A chunk that cannot be written ends the split: the chunks before it stay, complete, and nothing
// of it or of the chunks after it remains, not even a temporary file (later chunks may already
// have been written when the failure is seen). A chunk name that can never be written (a folder
// stands there) is refused before any chunk is.
TEST_F(Assembly, SplitFailureInTheMiddleKeepsTheChunksBeforeIt) {
    std::vector<std::string> texts(12, "Filler");
    texts[0] = "First";
    std::string twelve = write_pdf(dir, "twelve.pdf", testkit::text_pdf(texts));
    texts[1] = std::string(64 * 1024, 'B');  // chunk 2 alone passes the file-size limit below
    std::string heavy = write_pdf(dir, "heavy.pdf", testkit::text_pdf(texts));
    struct Case {
        const char* what;
        std::string input, stem;
        rlim_t size_limit;  // 0: none
    } cases[] = {
        {"a folder stands at the second chunk's name", twelve, "twelve", 0},
        {"the second chunk passes the file-size limit", heavy, "heavy", 16 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string outdir = dir.file(std::string("parts-") + c.stem);
        ASSERT_EQ(::mkdir(outdir.c_str(), 0755), 0);
        std::vector<std::string> expected = {c.stem + "_p001.pdf"};
        if (c.size_limit == 0) {
            ASSERT_EQ(::mkdir((outdir + "/" + c.stem + "_p002.pdf").c_str(), 0755), 0);
            expected = {c.stem + "_p002.pdf"};
        }
        Result<OperationResult> r = LumadocError::invalid_argument("not run");
        {
            std::optional<testkit::FileSizeLimit> limit;
            if (c.size_limit) limit.emplace(c.size_limit);
            r = split_pdf_to_dir(c.input, outdir, 1);
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().code() == "IO_ERROR" || r.error().code() == "PDF_INVALID") << r.error().display();
        EXPECT_EQ(testkit::entries_of(outdir), expected);
        if (c.size_limit == 0) {
            EXPECT_EQ(r.error().display(), "I/O error: " + outdir + "/" + c.stem + "_p002.pdf: Is a directory (os error 21)");
            continue;
        }
        EXPECT_TRUE(qpdf_check_ok(outdir + "/" + c.stem + "_p001.pdf"));
        EXPECT_EQ(words_of(outdir + "/" + c.stem + "_p001.pdf"), sv({"First"}));
    }
}

// Chunks too big to copy out of the source are written on the calling thread; both kinds come out whole.
TEST_F(Assembly, SplitWritesBigAndSmallChunksAlike) {
    // White space between operators has no effect in a content stream, so 5 MiB of spaces make the
    // page heavy while it still shows the single word "Big".
    std::string big_page = std::string(5 << 20, ' ') + "BT /F1 12 Tf 72 720 Td (Big) Tj ET";
    std::string in = write_pdf(dir, "mixed.pdf",
                               testkit::build_pdf({
                                   "<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 /MediaBox [0 0 612 792]"
                                   " /Resources << /Font << /F1 3 0 R >> >> >>",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                   "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                                   testkit::stream_object(big_page),
                                   "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
                                   testkit::stream_object("BT /F1 12 Tf 72 720 Td (Small) Tj ET"),
                               }));
    // One page per chunk puts the heavy page and the light one in separate files, so both ways of
    // writing are used in one split.
    auto r = split_pdf_to_dir(in, dir.file("mixed"), 1);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->output_paths.size(), 2u);
    EXPECT_EQ(words_of(r->output_paths[0]), sv({"Big"}));
    EXPECT_EQ(words_of(r->output_paths[1]), sv({"Small"}));
    for (const auto& p : r->output_paths) EXPECT_TRUE(qpdf_check_ok(p)) << p;
    // An exact listing, so a temporary file left by either way of writing would fail the test.
    EXPECT_EQ(testkit::entries_of(dir.file("mixed")), (std::vector<std::string>{"mixed_p001.pdf", "mixed_p002.pdf"}));
}

// Where each link annotation of each page points: the output page index, -1 for nothing.
std::vector<std::vector<int>> link_targets(const std::string& path) {
    auto doc = std::move(load_pdf_doc(path)).value();
    const auto& pages = doc.qpdf().getAllPages();
    // One row per page and one entry per annotation, counted from 0. The rows {{2}, {}, {0}} mean
    // that the first page links to the third, the second has no links and the third links back to
    // the first.
    std::vector<std::vector<int>> out;
    for (auto page : pages) {
        std::vector<int> row;
        QPDFObjectHandle annots = page.getKey("/Annots");
        // A page without annotations gives a null handle instead of an array, so the loop does not
        // run and the row stays empty.
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle a = annots.getArrayItem(i);
            QPDFObjectHandle dest = a.getKey("/Dest");
            // A link holds its target either directly in Dest or in the D entry of its action. A
            // destination that is still a name or a string is no array and ends as -1, so this
            // function shows whether names were resolved.
            if (!dest.isArray()) dest = a.getKey("/A").getKey("/D");
            int target = -1;
            QPDFObjectHandle t = dest.isArray() ? dest.getArrayItem(0) : QPDFObjectHandle::newNull();
            // Compares object numbers with the pages of the tree. A reference to a page that was
            // left out, or to a stray copy of one outside the tree, matches none of them and stays
            // -1.
            for (size_t k = 0; k < pages.size() && t.isIndirect(); ++k)
                if (pages[k].getObjGen() == t.getObjGen()) target = static_cast<int>(k);
            row.push_back(target);
        }
        out.push_back(row);
    }
    return out;
}

TEST_F(Assembly, InternalLinksSurviveMergeSplitAndReorder) {
    std::string linked = write_pdf(dir, "linked.pdf", linked_pdf());
    using Rows = std::vector<std::vector<int>>;

    std::string merged = dir.file("merged.pdf");
    ASSERT_TRUE(merge_pdfs({de, linked}, merged));
    EXPECT_TRUE(qpdf_check_ok(merged));
    // The two pages of de.pdf come first and push the linked pages to indexes 2, 3 and 4. The link
    // from the first of them must now lead to 4 and the one from the last back to 2.
    EXPECT_EQ(link_targets(merged), (Rows{{}, {}, {4}, {}, {2}}));

    // Reordered: the links follow the pages, forward and backward.
    std::string reordered = dir.file("reordered.pdf");
    ASSERT_TRUE(organize_pages(linked, {{3, 0}, {2, 0}, {1, 0}}, reordered));
    // The rows look like those of the source because the order is mirrored: old page 3 is now at
    // index 0 and its link leads to old page 1, now at index 2.
    EXPECT_EQ(link_targets(reordered), (Rows{{2}, {}, {0}}));

    // A link to a page left out stays dead, and the file stays sound.
    std::string first = dir.file("first.pdf");
    ASSERT_TRUE(extract_pages(linked, "1", first));
    EXPECT_TRUE(qpdf_check_ok(first));
    // The row holds -1 and is not empty: the annotation itself is kept, it just leads to no page
    // of the file.
    EXPECT_EQ(link_targets(first), (Rows{{-1}}));

    // A chunk size of 3 keeps the three pages in one file, so both links still have their targets.
    auto split = split_pdf_to_dir(linked, dir.file("split"), 3);
    ASSERT_TRUE(split);
    EXPECT_EQ(link_targets(split->output_paths[0]), (Rows{{2}, {}, {0}}));
    EXPECT_TRUE(qpdf_check_ok(split->output_paths[0]));

    // Named destinations become explicit ones, as the names do not travel with the pages.
    std::string named = write_pdf(dir, "named.pdf", named_links_pdf());
    std::string merged_named = dir.file("merged_named.pdf");
    ASSERT_TRUE(merge_pdfs({named, de}, merged_named));
    EXPECT_TRUE(qpdf_check_ok(merged_named));
    // The named file comes first here, so its pages keep the indexes 0 to 2. A name left
    // unresolved would show as -1, since link_targets() accepts arrays alone.
    EXPECT_EQ(link_targets(merged_named), (Rows{{2}, {}, {0}, {}, {}}));
    // Two pages per chunk separate page 1 from page 3, so both links cross from one file to the
    // other and must end up dead in each.
    auto named_split = split_pdf_to_dir(named, dir.file("named_split"), 2);
    ASSERT_TRUE(named_split);
    EXPECT_EQ(link_targets(named_split->output_paths[0]), (Rows{{-1}, {}}));  // page 3 is in the other file
    EXPECT_EQ(link_targets(named_split->output_paths[1]), (Rows{{-1}}));
    EXPECT_TRUE(qpdf_check_ok(named_split->output_paths[1]));
}

// Runs f on a thread with a small stack, as a worker pool might give it.
template <class F>
void on_small_stack(F f) {
    // The stack size has to be set in the attributes before the thread is created; 1 << 20 is 1
    // MiB.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t t;
    // pthread_create() takes a plain function pointer, so the lambda captures nothing and receives
    // the address of f through its void pointer instead.
    auto call = [](void* p) -> void* {
        (*static_cast<F*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, call, &f), 0);
    // f is a parameter of this function and the thread uses it by address, so the thread must end
    // before this function returns. The caller also reads its captured results straight
    // afterwards.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(AssemblyHostile, LongReferenceChainsAndCyclesDoNotExhaustTheStack) {
    // 20,000 dictionaries, each referring to the next, the last back to the first: a copy that
    // recursed once per reference would overflow the 1 MiB stack.
    const int n = 20000;
    // These are objects 1 to 3, so the chain begins at object 4. The page reaches it through its
    // Resources, which makes the chain part of what has to be copied with the page.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /X 4 0 R >> >>",
    };
    // Entry k is object 4 + k and points to 5 + k. The first, object 4, points to 5; the entry for
    // k = 19998 points to 20003, the last object, which closes the ring back to 4. A copy must
    // also remember what it has visited, or it would go round for ever.
    for (int k = 0; k < n; ++k) objs.push_back(k + 1 < n ? fmt::format("<< /Next {} 0 R >>", 5 + k) : "<< /Back 4 0 R >>");
    TempDir dir;
    std::string in = dir.file("chain.pdf");
    testkit::write_file(in, testkit::build_pdf(objs));

    // The flags carry the outcome out of the thread, so the assertions run on the test's own
    // thread, where a failed ASSERT can end the test.
    bool extracted = false, split = false;
    on_small_stack([&] {
        extracted = bool(extract_pages(in, "1", dir.file("out.pdf")));
        split = bool(split_pdf_to_dir(in, dir.file("parts"), 1));
    });
    ASSERT_TRUE(extracted);
    ASSERT_TRUE(split);
    EXPECT_TRUE(qpdf_check_ok(dir.file("out.pdf")));
    EXPECT_TRUE(qpdf_check_ok(dir.file("parts/chain_p001.pdf")));
}

namespace {

// A document whose pages paint themselves blue in a layer that is on and draw a red square in
// the middle in a layer that is off by default (answers, notes): the middle shows blue while the
// layer stays hidden, red once it is revealed. The default configuration hides it by its OFF
// list, or (base_off) by base state OFF with the visible layer listed ON. The other
// configuration shows everything.
std::string layered_pdf(bool base_off, int pages = 3) {
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 6 + i);
    const std::string config = base_off ? "/BaseState /OFF /ON [4 0 R]" : "/OFF [5 0 R]";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 5 0 R] /D << /Name (Default) " + config +
            " /Order [4 0 R 5 0 R] >> /Configs [<< /Name (Everything) /BaseState /ON >>] >> >>",
        fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages),
        testkit::stream_object("/OC /Shown BDC 0 0 1 rg 0 0 100 100 re f EMC "
                               "/OC /Hidden BDC 1 0 0 rg 30 30 40 40 re f EMC"),
        "<< /Type /OCG /Name (Page) >>",
        "<< /Type /OCG /Name (Answers) >>",
    };
    for (int i = 0; i < pages; ++i)
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 3 0 R"
                       " /Resources << /Properties << /Shown 4 0 R /Hidden 5 0 R >> >> >>");
    return testkit::build_pdf(objs);
}

struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) { *os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// A page as pdftoppm renders it at 18 dpi (a page of 100 points is 25 pixels wide).
struct Rendered {
    int width = 0, height = 0;
    std::string rgb;
    // The colour at (x, y) pixels from the top left.
    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        if (x >= width || y >= height || i + 3 > rgb.size()) return {};
        return {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
    }
};

Rendered render_page(const TempDir& dir, const std::string& pdf, int page) {
    const std::string root = dir.file("render");
    run_command(fmt::format("pdftoppm -r 18 -f {0} -l {0} -singlefile {1} {2}", page, shell_quote(pdf), shell_quote(root)));
    std::istringstream in(testkit::read_file(root + ".ppm"));
    std::string magic;
    Rendered out;
    int max = 0;
    in >> magic >> out.width >> out.height >> max;
    in.get();
    if (magic != "P6") return {};
    out.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
}

}  // namespace

TEST(AssemblyLayers, HiddenLayersStayHiddenInEveryOutput) {
    TempDir dir;
    const std::string listed_off = write_pdf(dir, "listed_off.pdf", layered_pdf(false));
    const std::string base_off = write_pdf(dir, "base_off.pdf", layered_pdf(true));
    auto one = [&](Result<OperationResult> r) {
        EXPECT_TRUE(r) << r.error().display();
        return r ? r->output_paths : std::vector<std::string>{};
    };
    struct Case {
        std::string what;
        std::function<std::vector<std::string>(const std::string& src, const std::string& out)> run;
    } cases[] = {
        {"rotate by 0", [&](auto& src, auto& out) { return one(rotate_selected_pages(src, {}, 0, out)); }},
        {"rotate by 90", [&](auto& src, auto& out) { return one(rotate_selected_pages(src, {2}, 90, out)); }},
        {"extract one page", [&](auto& src, auto& out) { return one(extract_pages(src, "2", out)); }},
        {"organise", [&](auto& src, auto& out) { return one(organize_pages(src, {{3, 180}, {1, 0}}, out)); }},
        {"split", [&](auto& src, auto& out) { return one(split_pdf_to_dir(src, out + ".parts", 2)); }},
        {"merge with a source hiding by its list",
         [&](auto& src, auto& out) { return one(merge_pdfs({src, listed_off}, out)); }},
        {"merge with a source hiding by base state",
         [&](auto& src, auto& out) { return one(merge_pdfs({base_off, src}, out)); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const std::string& src : {listed_off, base_off}) {
            SCOPED_TRACE(c.what + " of " + src);
            const std::vector<std::string> outputs = c.run(src, dir.file(fmt::format("out{}.pdf", ++n)));
            ASSERT_FALSE(outputs.empty());
            for (const std::string& out : outputs) {
                EXPECT_TRUE(qpdf_check_ok(out)) << out;
                const size_t pages = pages_of(out).size();
                ASSERT_GT(pages, 0u) << out;
                for (size_t p = 1; p <= pages; ++p) {
                    const Rendered page = render_page(dir, out, static_cast<int>(p));
                    EXPECT_EQ(page.at(12, 12), (Rgb{0, 0, 255})) << out << " page " << p << ": the middle";
                    EXPECT_EQ(page.at(2, 2), (Rgb{0, 0, 255})) << out << " page " << p << ": a corner";
                }
            }
        }
    }
}

// One source's optional-content properties travel as they stand, its other configurations with them.
TEST(AssemblyLayers, OneSourceKeepsItsConfigurations) {
    TempDir dir;
    const std::string src = write_pdf(dir, "layers.pdf", layered_pdf(true));
    for (const char* range : {"2", "1-3"}) {  // copied into a new document, and kept in place
        const std::string out = dir.file(fmt::format("x{}.pdf", range));
        ASSERT_TRUE(extract_pages(src, range, out));
        auto doc = std::move(load_pdf_doc(out)).value();
        QPDFObjectHandle props = doc.qpdf().getRoot().getKey("/OCProperties");
        ASSERT_TRUE(props.isDictionary()) << range;
        EXPECT_EQ(props.getKey("/OCGs").getArrayNItems(), 2) << range;
        EXPECT_EQ(props.getKey("/D").getKey("/Name").getUTF8Value(), "Default") << range;
        EXPECT_EQ(props.getKey("/Configs").getArrayItem(0).getKey("/Name").getUTF8Value(), "Everything") << range;
        // The page's layer reference is the group the properties list.
        QPDFObjectHandle page = doc.qpdf().getAllPages()[0];
        QPDFObjectHandle hidden = page.getKey("/Resources").getKey("/Properties").getKey("/Hidden");
        EXPECT_EQ(hidden.getObjGen(), props.getKey("/OCGs").getArrayItem(1).getObjGen()) << range;
    }
}
