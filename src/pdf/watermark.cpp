#include "pdf/watermark.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "pdf/draw_helpers.hpp"
#include "pdf/inspect.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

Result<OperationResult> apply_text_watermark(std::string_view input, std::string_view output,
                                             const WatermarkOptions& options) {
    const std::string text = stamp_text(options.text);
    if (text.empty()) return LumadocError::invalid_argument("Watermark text must not be empty");
    LMD_TRY(check_drawable_text(text));
    const double font_size = std::clamp(options.font_size, 8.0, 180.0);
    const double opacity = std::clamp(options.opacity, 0.05, 1.0);
    const Rgb color = parse_hex_rgb(options.color_hex, {0.882, 0.114, 0.282});

    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF& q = doc.qpdf();
        auto pages = list_pages(q);
        const auto n = static_cast<uint32_t>(pages.size());
        const std::vector<QPDFObjGen> targets = LMD_TRY(select_stamp_targets(pages, options.page_range)).pages;

        const bool cjk = needs_cjk_font(text);
        const QPDFObjGen font = add_pdf_font(q, cjk, true);
        const QPDFObjGen gs = add_opacity_state(q, opacity);
        const std::string font_name = fresh_resource_name(q, targets, "Font", "F_LMDWM");
        const std::string gs_name = fresh_resource_name(q, targets, "ExtGState", "GS_LMDWM");

        const double theta = options.angle_deg * 0.017453292519943295;
        const double s = std::sin(theta), c = std::cos(theta);
        const std::string operand = format_pdf_text_operand(text, cjk);
        const double hw = approx_text_width(text, font_size) * 0.5;

        const std::vector<OverlayEntry> entries = {{"Font", font_name, font}, {"ExtGState", gs_name, gs}};
        const uint32_t stamped = graft_per_frame(q, targets, entries, [&](const PageFrame& frame) {
            const auto& box = frame.box;
            const double cx = (box[0] + box[2]) * 0.5, cy = (box[1] + box[3]) * 0.5;
            const double x = 0.35 * font_size * s + (cx - hw * c);
            const double y = (cy - hw * s) - c * 0.35 * font_size;
            return overlay_prologue(gs_name, frame) + "BT\n/" + font_name + " " + fmt_fixed(font_size, 2) + " Tf\n" +
                   fmt_fixed(color.r, 4) + " " + fmt_fixed(color.g, 4) + " " + fmt_fixed(color.b, 4) + " rg\n" +
                   fmt_fixed(c, 5) + " " + fmt_fixed(s, 5) + " " + fmt_fixed(-s, 5) + " " + fmt_fixed(c, 5) + " " +
                   fmt_fixed(x, 2) + " " + fmt_fixed(y, 2) + " Tm\n" + operand + " Tj\nET\nQ\n";
        });
        return save_stamped(q, output, n, fmt::format("Stamped watermark on {} page(s)", stamped));
    });
}

}  // namespace lumadoc::pdf
