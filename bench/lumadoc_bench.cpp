// Runs one engine operation on the given files, for timing against the established tools.
// Not a product feature: bench/run drives it.
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/diff.hpp"
#include "pdf/image_stamp.hpp"
#include "pdf/inspect.hpp"
#include "pdf/merge_split.hpp"
#include "pdf/organize.hpp"
#include "pdf/redact.hpp"
#include "pdf/security_ops.hpp"
#include "pdf/transform.hpp"
#if __has_include("pdf/watermark.hpp")
#include "pdf/watermark.hpp"
// Defined only when the watermark header exists. Without it main has no branch for that operation,
// and asking for it ends in usage().
#define LMD_BENCH_WATERMARK 1
#endif
#if __has_include("pdf/convert.hpp")
#include "pdf/convert.hpp"
#define LMD_BENCH_IMAGES 1
#endif

using namespace lumadoc;
using namespace lumadoc::pdf;

namespace {

// Turns the result of any operation into an exit status: 0 on success, 1 with the error's display
// text on stderr. It is a template because the operations return different value types; the value
// itself is dropped.
template <class T>
int report(const Result<T>& r) {
    if (r) return 0;
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    return 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: lumadoc-bench merge OUT IN... | split IN DIR | extract IN EXPR OUT | rotate IN OUT |\n"
                 "       compress IN OUT | encrypt IN OUT | decrypt IN PASSWORD OUT | text IN OUT | inspect IN |\n"
                 "       diff A B | watermark IN OUT | images OUT IMAGE... | stamp IN IMAGE OUT | redact IN OUT | noop\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) return usage();
    const std::string& op = a[0];
    auto n = a.size();
    if (op == "noop" && n == 1) return 0;  // the process's fixed cost, for bench/run's memory columns
    if (op == "merge" && n >= 3) return report(merge_pdfs({a.begin() + 2, a.end()}, a[1]));
    if (op == "split" && n == 3) return report(split_pdf_to_dir(a[1], a[2], 1));
    if (op == "extract" && n == 4) return report(extract_pages(a[1], a[2], a[3]));
    // An empty selection turns every page: the page count is not needed up front.
    if (op == "rotate" && n == 3) return report(rotate_selected_pages(a[1], {}, 90, a[2]));
    if (op == "compress" && n == 3) return report(compress_pdf(a[1], a[2]));
    if (op == "encrypt" && n == 3) {
        EncryptPdfOptions o;
        o.user_password = "user";
        o.owner_password = "owner";
        o.allow_print = true;
        return report(encrypt_pdf(a[1], o, a[2]));
    }
    if (op == "decrypt" && n == 4) return report(decrypt_pdf(a[1], a[2], a[3]));
    if (op == "text" && n == 3) return report(export_text_document(a[1], a[2], ExportTextFormat::Txt));
    if (op == "inspect" && n == 2) return report(inspect_pdf(a[1]));
    if (op == "diff" && n == 3) return report(diff_pdfs(a[1], a[2]));
    if (op == "redact" && n == 3) {
        RedactionOptions o;
        o.redact_id_card = o.redact_bank_card = o.redact_phone = o.redact_email = true;
        return report(redact_pii(a[1], o, a[2]));
    }
#ifdef LMD_BENCH_WATERMARK
    if (op == "watermark" && n == 3) {
        WatermarkOptions o;
        o.text = "CONFIDENTIAL";
        o.font_size = 48;
        o.opacity = 0.3;
        o.angle_deg = 45;
        o.color_hex = "#ff0000";
        return report(apply_text_watermark(a[1], a[2], o));
    }
#endif
    if (op == "stamp" && n == 4) {
        ImageStampOptions o;
        o.position = StampPosition::BottomRight;
        o.width_percent = 20;
        o.opacity = 1;
        o.margin_pt = 36;
        return report(stamp_image_on_pdf(a[1], a[2], a[3], o));
    }
#ifdef LMD_BENCH_IMAGES
    if (op == "images" && n >= 3) return report(images_to_pdf({a.begin() + 2, a.end()}, ImageToPdfMode::FitImage, a[1]));
#endif
    return usage();
}
