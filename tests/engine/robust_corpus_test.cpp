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
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;

namespace {

// compressBound gives the worst-case size for the buffer. compress then overwrites len with the
// number of bytes it really wrote, and the string is cut to that.
std::string deflate_bytes(const std::string& in) {
    uLongf len = compressBound(in.size());
    std::string out(len, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()), in.size());
    out.resize(len);
    return out;
}

// Object numbers follow list order: the catalog is 1, the page tree root is 2, and the first extra
// object is 3. The literal references such as "3 0 R" in the corpus depend on this, so inserting
// an object before the extras would break them.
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
    // In an xref entry the ten digits before " 00000 n" are the object's byte offset. Each in-use
    // entry is made to point at byte 3, and since ten characters replace ten, the rest of the file
    // keeps its layout.
    for (size_t at = broken_xref.find(" 00000 n"); at != std::string::npos; at = broken_xref.find(" 00000 n", at + 1))
        broken_xref.replace(at - 10, 10, "0000000003");
    // Cuts at the first "xref", so the table and all that follows it are gone while the objects
    // before it stay intact.
    std::string no_xref = good.substr(0, good.find("xref"));
    // 200,000 opening brackets that are never closed; a parser that recurses once per bracket
    // without a depth limit could exhaust the stack.
    std::string nested(200000, '[');
    // The length is correct, 19 characters plus the line break, so the only defect is that the
    // data can't be inflated.
    std::string bad_flate = "<< /Length 20 /Filter /FlateDecode >>\nstream\nthis is not zlib...\nendstream";
    std::string content = "BT /F1 12 Tf 72 720 Td (deflated) Tj ET";
    // The reverse case: the data inflates properly, but the declared length of 9999 runs far past
    // the end of the stream.
    std::string wrong_length = fmt::format("<< /Length 9999 /Filter /FlateDecode >>\nstream\n{}\nendstream", deflate_bytes(content));
    std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Each entry aims at one kind of damage. In the page tree loop, node 2 lists itself and node 3
    // lists its own parent, so a walk that doesn't remember visited nodes never ends. In "count
    // lies" the tree claims 100,000,000 pages but holds one, so memory must not be reserved from
    // that number. "kids not pages" mixes the catalog, an absent object 99, a string and an
    // integer.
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

// Each answers "" on success or the error's wire code; a crash or a hang never answers.
using Operation = std::function<std::string(const std::string& in, const std::string& out_dir)>;

// Reduces results of different types to one string, so operations with unrelated return values fit
// in the same table. The value itself is dropped.
template <class T>
std::string returned(const Result<T>& r) {
    return r ? std::string() : std::string(r.error().code());
}

// Reads two digits per byte; an odd digit at the end is ignored, and stoi throws if a pair doesn't
// start with a hex digit.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// A small valid PNG for the image stamp (1x1, opaque red).
std::string tiny_png() {
    return from_hex("89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154789c63f8cfc0"
                    "000003010100c9fe92ef0000000049454e44ae426082");
}

WatermarkOptions watermark_options() { return {"DRAFT", 40, 0.3, 45, "#ff0000", std::nullopt}; }


RedactionOptions redaction_options() { return {true, true, true, true, {"secret"}, "[REDACTED]", std::nullopt}; }

EncryptPdfOptions encrypt_options() { return {"user", std::nullopt, true, true, true}; }

// The operations are independent, not a chain: each gets the original input, so decrypt sees a
// file that encrypt has not touched. Those that write put their output in the given folder, which
// lets the caller scan it for leftovers. A new engine operation is covered by both table-driven
// tests once it is added here.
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
         [](auto& in, auto& dir) { return returned(stamp_header_footer(in, dir + "/o.pdf", stamptest::example_header_footer())); }},
        {"image stamp",
         [](auto& in, auto& dir) {
             // The stamp image has to exist as a file, so it is placed in the output folder for
             // the duration of the call. The answer is stored before the image is deleted, and the
             // deletion happens on success and failure alike.
             testkit::write_file(dir + "/seal.png", tiny_png());
             ImageStampOptions o{std::nullopt, StampPosition::BottomRight, std::nullopt, std::nullopt, 20, 1, 10};
             std::string ok = returned(stamp_image_on_pdf(in, dir + "/seal.png", dir + "/o.pdf", o));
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

// The input lives in its own folder and is shared by all operations, while each operation gets a
// fresh output folder, so a leftover can be blamed on one input and operation. The returned code
// is ignored on purpose: for damaged files both success and an error are acceptable.
TEST(RobustCorpus, EveryOperationAnswersQuicklyAndLeavesNoTemporaryFile) {
    for (const auto& input : corpus()) {
        TempDir dir;
        std::string in = dir.file("input.pdf");
        testkit::write_file(in, input.bytes);
        for (const auto& [op_name, op] : operations()) {
            TempDir out;
            // A steady clock is not affected by changes to the system time, so the measured
            // duration can't jump.
            auto start = std::chrono::steady_clock::now();
            (void)op(in, out.path());
            auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, 10.0) << input.name << " / " << op_name;
            for (const auto& name : out.entries())
                EXPECT_EQ(name.find(".lumadoc-"), std::string::npos) << input.name << " / " << op_name << ": " << name;
        }
        // Checked once after all operations have run, which also covers those that write several
        // files or replace their output.
        EXPECT_EQ(testkit::read_file(in), input.bytes) << input.name << ": the input was modified";
    }
}

// The counterpart to the malformed corpus: without it, an engine that refused everything would
// pass. Three pages are enough for the page selections in the table, such as "1-2".
TEST(RobustCorpus, WellFormedInputSucceedsEverywhere) {
    TempDir dir;
    std::string in = dir.file("good.pdf");
    testkit::write_file(in, testkit::text_pdf({"alpha", "beta", "gamma"}));
    for (const auto& [op_name, op] : operations()) {
        TempDir out;
        // Decrypt is the one exception, since this input isn't encrypted and there is nothing to
        // unlock.
        std::string expected = std::string(op_name) == "decrypt" ? "INVALID_ARGUMENT" : "";
        EXPECT_EQ(op(in, out.path()), expected) << op_name;
    }
}

TEST(RobustCorpus, HostileImagesAreRefusedNotDecoded) {
    TempDir dir;
    std::string pdf = dir.file("doc.pdf");
    testkit::write_file(pdf, testkit::text_pdf({"page"}));
    // A PNG header declaring 100,000 x 100,000 pixels, with no data behind it.
    std::string huge = from_hex("89504e470d0a1a0a0000000d49484452000186a0000186a00806000000") + std::string(4, '\0');
    // The cases cover declared size, wrong content, no content and cut-off data. In "png-as.jpg"
    // the bytes are the same PNG that the image stamp operation accepts, so the mismatch with the
    // file name alone must cause the refusal.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {{"huge.png", huge}, {"text.png", "not an image"}, {"empty.jpg", ""}, {"garbage.webp", from_hex("5249464610000000574542505650382000")},
                 {"short.bmp", "BM"}, {"png-as.jpg", tiny_png()}};
    for (const auto& c : cases) {
        std::string img = dir.file(c.name);
        testkit::write_file(img, c.bytes);
        ImageStampOptions o{std::nullopt, StampPosition::Center, std::nullopt, std::nullopt, 20, 1, 10};
        // Each image goes through both stamping and conversion to PDF, which must report the same
        // code. The ASSERT has to precede the call to error(), because a successful result holds
        // no error to read.
        auto stamped = stamp_image_on_pdf(pdf, img, dir.file("o1.pdf"), o);
        ASSERT_FALSE(stamped) << c.name;
        EXPECT_EQ(stamped.error().code(), "IMAGE_DECODE_FAILED") << c.name << ": " << stamped.error().display();
        auto converted = images_to_pdf({img}, ImageToPdfMode::A4Single, dir.file("o2.pdf"));
        ASSERT_FALSE(converted) << c.name;
        EXPECT_EQ(converted.error().code(), "IMAGE_DECODE_FAILED") << c.name;
    }
    // Six images plus doc.pdf make 7 entries; an o1.pdf, o2.pdf or temporary file left by a failed
    // call would raise the count.
    EXPECT_EQ(dir.entries().size(), std::size(cases) + 1);  // no output, no temporary file
}

TEST(RobustCorpus, PageRangesWithHostileTotals) {
    // 4294967295 is the largest uint32_t, so a loop running up to and including it with a 32-bit
    // counter would wrap around and never end; 4294967296 no longer fits at all. With a total of
    // 1, "!1" excludes the only page and "last-first" becomes 1-1.
    const char* expressions[] = {"1-4294967295", "4294967296", "!1", "last-first", "0", "odd,even,all,!last", ",,,,", "-"};
    for (const char* e : expressions)
        for (uint32_t total : {1u, 7u, 1000000u}) {
            // Rejecting an expression is a valid answer, so the test doesn't fix which ones must
            // fail. If one is accepted, each page has to lie between 1 and the total: for
            // "odd,even,all,!last" and 7 pages, a returned 0 or 8 would fail.
            auto r = parse_page_range(e, total);
            if (!r) continue;
            for (uint32_t p : *r) EXPECT_TRUE(p >= 1 && p <= total) << e;
        }
}
