// Every written page tree counts the pages below it, whatever the source's /Count said.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/metadata_ops.hpp"
#include "pdf/redact.hpp"
#include "pdf/security_ops.hpp"
#include "pdf/stamp.hpp"
#include "pdf/image_stamp.hpp"
#include "pdf/transform.hpp"
#include "pdf/watermark.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::TempDir;

namespace {

// Three pages filled red, green and blue, the first two under an inner node; both counts are wrong.
std::string miscounted_pdf(int root_count, int inner_count) {
    return testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count " + std::to_string(root_count) + " /MediaBox [0 0 200 200] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count " + std::to_string(inner_count) + " >>",
        "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
        "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
        testkit::stream_object("1 0 0 rg 0 0 200 200 re f"),
        testkit::stream_object("0 1 0 rg 0 0 200 200 re f"),
        testkit::stream_object("0 0 1 rg 0 0 200 200 re f"),
    });
}

std::string pdfinfo_pages(const std::string& path, const std::string& password) {
    const std::string pw = password.empty() ? "" : " -upw " + testkit::shell_quote(password);
    auto r = testkit::run_command("pdfinfo" + pw + " " + testkit::shell_quote(path) + " 2>&1");
    const size_t at = r.output.find("Pages:");
    if (at == std::string::npos) return r.output;
    return r.output.substr(at, r.output.find('\n', at) - at);
}

// The colour at the left edge, half-way down, of every page pdftoppm renders.
std::vector<std::array<int, 3>> page_colours(const std::string& path, const std::string& password,
                                             const TempDir& dir) {
    const std::string pw = password.empty() ? "" : " -upw " + testkit::shell_quote(password);
    const std::string base = dir.file("colours");
    auto r = testkit::run_command("rm -f " + testkit::shell_quote(base) + "-*.ppm; pdftoppm -r 18" + pw + " " +
                                  testkit::shell_quote(path) + " " + testkit::shell_quote(base) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::array<int, 3>> out;
    for (const std::string& name : dir.entries()) {
        if (name.rfind("colours-", 0) != 0) continue;
        stamptest::Raster page;
        const std::string ppm = testkit::read_file(dir.file(name));
        // "P6\n50 50\n255\n" at 18 dpi for a 200 pt square.
        const size_t data = ppm.find("255\n") + 4;
        page.width = page.height = 50;
        page.rgb.assign(ppm.begin() + static_cast<long>(data), ppm.end());
        out.push_back(page.at(2, 25));
    }
    return out;
}

}  // namespace

TEST(PageTreeCount, RewritesOfAMiscountedSourceCountTheirPages) {
    TempDir dir;
    stamptest::write_png(dir.file("seal.png"), 4, 4, stamptest::solid(4, 4, {0, 0, 0}), 3);
    pdf::WatermarkOptions mark{"DRAFT", 12, 0.5, 0, "#000000", std::nullopt};
    pdf::ImageStampOptions seal;
    seal.width_percent = 10;
    seal.opacity = 1;
    seal.margin_pt = 10;
    pdf::EncryptPdfOptions lock{"secret", std::nullopt, true, true, true};
    using Rewrite = std::function<Status(const std::string&, const std::string&)>;
    struct Case {
        const char* what;
        Rewrite run;
        std::string password;  // to read the output
    } rewrites[] = {
        {"watermark", [&](auto& in, auto& out) { return testkit::status_of(pdf::apply_text_watermark(in, out, mark)); }, ""},
        {"header and footer",
         [&](auto& in, auto& out) {
             return testkit::status_of(pdf::stamp_header_footer(in, out, stamptest::example_header_footer()));
         },
         ""},
        {"image stamp",
         [&](auto& in, auto& out) { return testkit::status_of(pdf::stamp_image_on_pdf(in, dir.file("seal.png"), out, seal)); },
         ""},
        {"metadata edit",
         [&](auto& in, auto& out) {
             pdf::MetadataEditInput fields;
             fields.title = "Counted";
             return testkit::status_of(pdf::edit_metadata(in, fields, out));
         },
         ""},
        {"scrub", [&](auto& in, auto& out) { return testkit::status_of(pdf::scrub_metadata(in, out)); }, ""},
        {"encrypt", [&](auto& in, auto& out) { return testkit::status_of(pdf::encrypt_pdf(in, lock, out)); }, "secret"},
        {"compress", [&](auto& in, auto& out) { return testkit::status_of(pdf::compress_pdf(in, out)); }, ""},
        {"redaction",  // writes through its own in-memory writer
         [&](auto& in, auto& out) {
             pdf::RedactionOptions rules;
             rules.redact_email = true;
             return testkit::status_of(pdf::redact_pii(in, rules, out));
         },
         ""},
    };
    const std::vector<std::array<int, 3>> rgb = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    struct Source {
        const char* what;
        int root, inner;
    } sources[] = {{"counts too small", 1, 9}, {"count past the objects", 1000, 2}};
    for (const Source& s : sources) {
        const std::string in = dir.file(std::string("in-") + std::to_string(s.root) + ".pdf");
        testkit::write_file(in, miscounted_pdf(s.root, s.inner));
        for (const Case& c : rewrites) {
            SCOPED_TRACE(std::string(s.what) + ", " + c.what);
            const std::string out = dir.file("out.pdf");
            auto r = c.run(in, out);
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(pdfinfo_pages(out, c.password), "Pages:           3");
            const auto colours = page_colours(out, c.password, dir);
            ASSERT_EQ(colours.size(), 3u);
            for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(stamptest::near_color(colours[i], rgb[i])) << "page " << i + 1;
        }
    }
}

TEST(PageTreeCount, SourceWithoutAPageTreeHasZeroPages) {
    TempDir dir;
    struct Source {
        const char* what;
        std::string bytes;
    } sources[] = {
        {"no /Pages", testkit::build_pdf({"<< /Type /Catalog >>"})},
        {"/Pages without /Kids", testkit::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 0 >>"})},
    };
    pdf::EncryptPdfOptions lock{"secret", std::nullopt, true, true, true};
    for (const Source& s : sources) {
        const std::string in = dir.file("tree.pdf");
        testkit::write_file(in, s.bytes);
        const std::string out = dir.file("out.pdf");
        std::vector<std::pair<const char*, Result<pdf::OperationResult>>> results;
        results.emplace_back("scrub", pdf::scrub_metadata(in, out));
        results.emplace_back("metadata edit", pdf::edit_metadata(in, {}, out));
        results.emplace_back("encrypt", pdf::encrypt_pdf(in, lock, out));
        auto compressed = pdf::compress_pdf(in, out);
        for (const auto& [what, r] : results) {
            SCOPED_TRACE(std::string(s.what) + ", " + what);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code(), "PDF_INVALID");
            EXPECT_EQ(r.error().detail(), "PDF has zero pages: " + in);
        }
        ASSERT_FALSE(compressed);
        EXPECT_EQ(compressed.error().detail(), "PDF has zero pages: " + in);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"tree.pdf"});
    }
    // An empty page tree is a page tree: rewriting it stays possible.
    testkit::write_file(dir.file("empty.pdf"), testkit::zero_page_pdf());
    auto scrubbed = pdf::scrub_metadata(dir.file("empty.pdf"), dir.file("out.pdf"));
    ASSERT_TRUE(scrubbed) << scrubbed.error().display();
}
