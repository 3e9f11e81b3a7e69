// Malformed inputs through every engine operation: a record or a LumadocError, quickly,
// and never a temporary file left behind.
#include <chrono>
#include <functional>
#include <zlib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/convert.hpp"
#include "pdf/diff.hpp"
#include "pdf/image_stamp.hpp"
#include "pdf/inspect.hpp"
#include "pdf/merge_split.hpp"
#include "pdf/metadata_ops.hpp"
#include "pdf/organize.hpp"
#include "pdf/page_range.hpp"
#include "pdf/redact.hpp"
#include "pdf/security_ops.hpp"
#include "pdf/stamp.hpp"
#include "pdf/transform.hpp"
#include "pdf/watermark.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;

namespace {

std::string deflate_bytes(const std::string& in) {
    uLongf len = compressBound(in.size());
    std::string out(len, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()), in.size());
    out.resize(len);
    return out;
}

std::string page_tree_doc(const std::string& pages_dict, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", pages_dict};
    objs.insert(objs.end(), extra.begin(), extra.end());
    return testkit::build_pdf(objs);
}

struct Malformed {
    const char* name;
    std::string bytes;
};

std::vector<Malformed> corpus() {
    std::string good = testkit::text_pdf({"alpha", "beta", "gamma"});
    std::string broken_xref = good;
    for (size_t at = broken_xref.find(" 00000 n"); at != std::string::npos; at = broken_xref.find(" 00000 n", at + 1))
        broken_xref.replace(at - 10, 10, "0000000003");
    std::string no_xref = good.substr(0, good.find("xref"));
    std::string nested(200000, '[');
    std::string bad_flate = "<< /Length 20 /Filter /FlateDecode >>\nstream\nthis is not zlib...\nendstream";
    std::string content = "BT /F1 12 Tf 72 720 Td (deflated) Tj ET";
    std::string wrong_length = fmt::format("<< /Length 9999 /Filter /FlateDecode >>\nstream\n{}\nendstream", deflate_bytes(content));
    std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return {
        {"empty file", ""},
        {"not a pdf", "Hello, I am a text file with a .pdf name.\n"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"header only", "%PDF-1.7\n"},
        {"broken xref offsets", broken_xref},
        {"missing xref and trailer", no_xref},
        {"page tree loop", page_tree_doc("<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                                         {"<< /Type /Pages /Kids [2 0 R] /Parent 2 0 R /Count 1 >>"})},
        {"count lies", page_tree_doc("<< /Type /Pages /Kids [3 0 R] /Count 100000000 >>",
                                     {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"})},
        {"kids not pages", page_tree_doc("<< /Type /Pages /Kids [1 0 R 99 0 R (x) 5] /Count 4 >>")},
        {"no pages", page_tree_doc("<< /Type /Pages /Kids [] /Count 0 >>")},
        {"deeply nested arrays",
         page_tree_doc("<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       {"<< /Type /Page /Parent 2 0 R /MediaBox " + nested + " >>"})},
        {"bad flate content",
         page_tree_doc("<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       {"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                        bad_flate, font})},
        {"stream length wrong",
         page_tree_doc("<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       {"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                        wrong_length, font})},
        {"contents of wrong type",
         page_tree_doc("<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       {"<< /Type /Page /Parent 2 0 R /Contents [1 0 R (x) 42] /Resources 7 >>"})},
        {"binary garbage", std::string("%PDF-1.4\n") + std::string(4096, '\xFF')},
    };
}

using Operation = std::function<bool(const std::string& in, const std::string& out_dir)>;

// Each answers whether the call returned (a value or an error); a crash never returns.
template <class T>
bool returned(const Result<T>& r) {
    return r.has_value() || !r.error().display().empty();
}

// A small valid PNG for the image stamp (1x1, opaque red).
std::string tiny_png() {
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde"
                       "\0\0\0\x0cIDAT\x08\xd7c\xf8\xcf\xc0\0\0\x03\x01\x01\0\x18\xdd\x8d\xb0"
                       "\0\0\0\0IEND\xaeB`\x82", 69);
}

WatermarkOptions watermark_options() { return {"DRAFT", 40, 0.3, 45, "#ff0000", std::nullopt}; }

HeaderFooterOptions header_footer_options() {
    HeaderFooterOptions o;
    o.footer_center = "Page {page} of {total}";
    o.header_right = "{bates}";
    o.start_number = 1;
    o.bates_prefix = "B";
    o.bates_start = 1;
    o.bates_digits = 6;
    o.font_size = 10;
    o.margin_pt = 20;
    o.color_hex = "#000000";
    o.opacity = 1;
    return o;
}

RedactionOptions redaction_options() { return {true, true, true, true, {"secret"}, "[REDACTED]", std::nullopt}; }

EncryptPdfOptions encrypt_options() { return {"user", std::nullopt, true, true, true}; }

std::vector<std::pair<const char*, Operation>> operations() {
    return {
        {"inspect", [](auto& in, auto&) { return returned(inspect_pdf(in)); }},
        {"load", [](auto& in, auto&) { return returned(load_pdf_doc(in)); }},
        {"extract text", [](auto& in, auto&) { return returned(extract_pdf_text(in)); }},
        {"export markdown",
         [](auto& in, auto& dir) { return returned(export_text_document(in, dir + "/out.md", ExportTextFormat::Markdown)); }},
        {"merge", [](auto& in, auto& dir) { return returned(merge_pdfs({in, in}, dir + "/o.pdf")); }},
        {"extract", [](auto& in, auto& dir) { return returned(extract_pages(in, "1-2", dir + "/o.pdf")); }},
        {"split", [](auto& in, auto& dir) { return returned(split_pdf_to_dir(in, dir, 1)); }},
        {"organize", [](auto& in, auto& dir) { return returned(organize_pages(in, {{1, 90}, {1, 0}}, dir + "/o.pdf")); }},
        {"rotate", [](auto& in, auto& dir) { return returned(rotate_selected_pages(in, {1, 2}, 90, dir + "/o.pdf")); }},
        {"compress", [](auto& in, auto& dir) { return returned(compress_pdf(in, dir + "/o.pdf")); }},
        {"scrub", [](auto& in, auto& dir) { return returned(scrub_metadata(in, dir + "/o.pdf")); }},
        {"edit metadata",
         [](auto& in, auto& dir) { return returned(edit_metadata(in, {"T", std::nullopt, "", std::nullopt, "C"}, dir + "/o.pdf")); }},
        {"watermark", [](auto& in, auto& dir) { return returned(apply_text_watermark(in, dir + "/o.pdf", watermark_options())); }},
        {"header footer",
         [](auto& in, auto& dir) { return returned(stamp_header_footer(in, dir + "/o.pdf", header_footer_options())); }},
        {"image stamp",
         [](auto& in, auto& dir) {
             testkit::write_file(dir + "/seal.png", tiny_png());
             ImageStampOptions o{std::nullopt, StampPosition::BottomRight, std::nullopt, std::nullopt, 20, 1, 10};
             bool ok = returned(stamp_image_on_pdf(in, dir + "/seal.png", dir + "/o.pdf", o));
             ::unlink((dir + "/seal.png").c_str());
             return ok;
         }},
        {"encrypt", [](auto& in, auto& dir) { return returned(encrypt_pdf(in, encrypt_options(), dir + "/o.pdf")); }},
        {"decrypt", [](auto& in, auto& dir) { return returned(decrypt_pdf(in, "user", dir + "/o.pdf")); }},
        {"redact", [](auto& in, auto& dir) { return returned(redact_pii(in, redaction_options(), dir + "/o.pdf")); }},
        {"diff", [](auto& in, auto&) { return returned(diff_pdfs(in, in)); }},
    };
}

}  // namespace

TEST(RobustCorpus, EveryOperationAnswersQuicklyAndLeavesNoTemporaryFile) {
    for (const auto& input : corpus()) {
        TempDir dir;
        std::string in = dir.file("input.pdf");
        testkit::write_file(in, input.bytes);
        for (const auto& [op_name, op] : operations()) {
            TempDir out;
            auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(op(in, out.path())) << input.name << " / " << op_name;
            auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, 10.0) << input.name << " / " << op_name;
            for (const auto& name : out.entries())
                EXPECT_EQ(name.find(".lumadoc-"), std::string::npos) << input.name << " / " << op_name << ": " << name;
        }
        EXPECT_EQ(testkit::read_file(in), input.bytes) << input.name << ": the input was modified";
    }
}

TEST(RobustCorpus, PageRangesWithHostileTotals) {
    const char* expressions[] = {"1-4294967295", "4294967296", "!1", "last-first", "0", "odd,even,all,!last", ",,,,", "-"};
    for (const char* e : expressions)
        for (uint32_t total : {1u, 7u, 1000000u}) {
            auto r = parse_page_range(e, total);
            if (r)
                for (uint32_t p : *r) EXPECT_TRUE(p >= 1 && p <= total) << e;
        }
}
