#include "pdf/watermark.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "pdf/draw_helpers.hpp"
#include "pdf/inspect.hpp"
#include "pdf/page_range.hpp"
#include "security/atomic_io.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

Result<OperationResult> apply_text_watermark(std::string_view input, std::string_view output,
                                             const WatermarkOptions& options) {
    const std::string text(trim_unicode(options.text));
    if (text.empty()) return LumadocError::invalid_argument("Watermark text must not be empty");
    const double font_size = std::clamp(options.font_size, 8.0, 180.0);
    const double opacity = std::clamp(options.opacity, 0.05, 1.0);
    const Rgb color = parse_hex_rgb(options.color_hex, {0.882, 0.114, 0.282});

    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF& q = doc.qpdf();
        auto pages = list_pages(q);
        const auto n = static_cast<uint32_t>(pages.size());
        std::vector<bool> selected(n + 1, true);
        if (options.page_range && !trim_unicode(*options.page_range).empty()) {
            auto chosen = LMD_TRY(parse_page_range(*options.page_range, n));
            std::fill(selected.begin(), selected.end(), false);
            for (uint32_t p : chosen) selected[p] = true;
        }
        std::vector<QPDFObjGen> targets;
        for (auto& [number, id] : pages)
            if (selected[number]) targets.push_back(id);

        const bool cjk = needs_cjk_font(text);
        const QPDFObjGen font = add_pdf_font(q, cjk, true);
        const QPDFObjGen gs = add_opacity_state(q, opacity);
        const std::string font_name = fresh_resource_name(q, targets, "Font", "F_LMDWM");
        const std::string gs_name = fresh_resource_name(q, targets, "ExtGState", "GS_LMDWM");

        const double theta = options.angle_deg * 0.017453292519943295;
        const double s = std::sin(theta), c = std::cos(theta);
        const std::string operand = format_pdf_text_operand(text, cjk);
        const double hw = approx_text_width(text, font_size) * 0.5;

        std::map<MediaBoxKey, QPDFObjGen> streams;
        OverlayGrafter grafter(q);
        const std::vector<OverlayEntry> entries = {{"Font", font_name, font}, {"ExtGState", gs_name, gs}};
        uint32_t stamped = 0;
        for (QPDFObjGen page : targets) {
            auto box = page_media_box(q, page);
            MediaBoxKey key = media_box_key(box);
            auto it = streams.find(key);
            if (it == streams.end()) {
                const double cx = (box[0] + box[2]) * 0.5, cy = (box[1] + box[3]) * 0.5;
                const double x = 0.35 * font_size * s + (cx - hw * c);
                const double y = (cy - hw * s) - c * 0.35 * font_size;
                // The leading "Q" closes the "q" put before the page's own content.
                std::string content = "Q\nq\n/" + gs_name + " gs\nBT\n/" + font_name + " " +
                                      fmt_fixed(font_size, 2) + " Tf\n" + fmt_fixed(color.r, 4) + " " +
                                      fmt_fixed(color.g, 4) + " " + fmt_fixed(color.b, 4) + " rg\n" +
                                      fmt_fixed(c, 5) + " " + fmt_fixed(s, 5) + " " + fmt_fixed(-s, 5) + " " +
                                      fmt_fixed(c, 5) + " " + fmt_fixed(x, 2) + " " + fmt_fixed(y, 2) + " Tm\n" +
                                      operand + " Tj\nET\nQ\n";
                it = streams.emplace(key, add_content_stream(q, std::move(content))).first;
            }
            if (grafter.graft(page, entries, it->second)) ++stamped;
        }
        LMD_TRY(security::save_pdf_atomic(q, output, stamping_writer));
        return written_result(output, n, fmt::format("Stamped watermark on {} page(s)", stamped));
    });
}

}  // namespace lumadoc::pdf
