#include "pdf/stamp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "pdf/draw_helpers.hpp"
#include "pdf/inspect.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

enum class Align { Left, Center, Right };

struct Slot {
    bool header;
    Align align;
    std::string text;
};

// Scans only the original string, so inserted text is not searched again within this call. `from`
// must not be empty, or the position would never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out.append(to);
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// The slot's text as drawn on a page: placeholders filled (inserted text is not searched again), trimmed.
std::string fill_slot(const std::string& slot_text, std::string_view label, std::string_view total,
                      std::string_view bates) {
    std::string text = slot_text;
    if (text.find('{') != std::string::npos) {
        replace_all(text, "{page}", label);
        replace_all(text, "{total}", total);
        replace_all(text, "{bates}", bates);
    }
    return std::string(trim_unicode(text));
}

// Adds in 64 bits and stops at UINT32_MAX, so a huge start number cannot wrap round to small
// labels.
uint32_t saturating_add(uint32_t a, uint32_t b) {
    uint64_t sum = uint64_t{a} + b;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

}  // namespace

Result<OperationResult> stamp_header_footer(std::string_view input, std::string_view output,
                                            const HeaderFooterOptions& options) {
    std::array<Slot, 6> slots = {{
        {true, Align::Left, stamp_text(options.header_left)},
        {true, Align::Center, stamp_text(options.header_center)},
        {true, Align::Right, stamp_text(options.header_right)},
        {false, Align::Left, stamp_text(options.footer_left)},
        {false, Align::Center, stamp_text(options.footer_center)},
        {false, Align::Right, stamp_text(options.footer_right)},
    }};
    if (std::all_of(slots.begin(), slots.end(), [](const Slot& s) { return s.text.empty(); }))
        return LumadocError::invalid_argument("At least one header or footer field must not be empty");

    const double font_size = std::clamp(options.font_size, 6.0, 36.0);
    const double margin = std::clamp(options.margin_pt, 12.0, 96.0);
    const double opacity = std::clamp(options.opacity, 0.1, 1.0);
    const Rgb color = parse_hex_rgb(options.color_hex, {0.278, 0.333, 0.412});
    const uint32_t page_offset = options.start_number == 0 ? 0 : options.start_number - 1;
    const uint32_t bates_digits = std::clamp<uint32_t>(options.bates_digits, 3, 10);
    const std::string bates_prefix = compose_nfc(options.bates_prefix);  // composed, but not trimmed
    const bool bates_in_use =
        std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.text.find("{bates}") != std::string::npos; });
    // Numbers are digits, which both fonts draw and which never change the font: one filling stands for all pages.
    for (const Slot& slot : slots)
        LMD_TRY(check_drawable_text(fill_slot(slot.text, "1", "1", bates_in_use ? bates_prefix + "1" : "")));

    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF& q = doc.qpdf();
        auto pages = list_pages(q);
        const auto n = static_cast<uint32_t>(pages.size());
        if (n == 0) return LumadocError::pdf_invalid("Document has zero pages");
        const auto [targets, numbers] = LMD_TRY(select_stamp_targets(pages, options.page_range));

        const QPDFObjGen gs = add_opacity_state(q, opacity);
        const std::string lat_name = fresh_resource_name(q, targets, "Font", "F_LMDHF_LAT");
        const std::string cjk_name = fresh_resource_name(q, targets, "Font", "F_LMDHF_CJK");
        const std::string gs_name = fresh_resource_name(q, targets, "ExtGState", "GS_LMDHF");
        const std::string total = std::to_string(n);
        const std::string color_line =
            fmt_fixed(color.r, 4) + " " + fmt_fixed(color.g, 4) + " " + fmt_fixed(color.b, 4) + " rg\n";

        std::optional<QPDFObjGen> lat_font, cjk_font;
        OverlayGrafter grafter(q);
        uint32_t stamped = 0;
        for (size_t i = 0; i < targets.size(); ++i) {
            const QPDFObjGen page = targets[i];
            const std::string label = std::to_string(saturating_add(numbers[i], page_offset));
            std::string bates;
            if (bates_in_use)
                bates = fmt::format("{}{:0>{}}", bates_prefix, saturating_add(options.bates_start, stamped),
                                    bates_digits);

            const PageFrame frame = page_frame(q, page);
            const auto& box = frame.box;
            const double m = std::min({margin, 0.25 * std::fabs(box[2] - box[0]), 0.25 * std::fabs(box[3] - box[1])});
            const double header_y = box[3] - m - 0.75 * font_size;
            const double footer_y = box[1] + m;

            std::string content = overlay_prologue(gs_name, frame) + color_line;
            bool uses_lat = false, uses_cjk = false;
            for (const Slot& slot : slots) {
                const std::string text = fill_slot(slot.text, label, total, bates);
                if (text.empty()) continue;
                const bool cjk = needs_cjk_font(text);
                (cjk ? uses_cjk : uses_lat) = true;
                const double w = approx_text_width(text, font_size);
                double x = box[0] + m;
                if (slot.align == Align::Center) x = std::max(((box[0] + box[2]) - w) * 0.5, box[0] + m);
                if (slot.align == Align::Right) x = std::max((box[2] - m) - w, box[0] + m);
                const double y = slot.header ? header_y : footer_y;
                content += "BT\n/" + (cjk ? cjk_name : lat_name) + " " + fmt_fixed(font_size, 2) + " Tf\n1 0 0 1 " +
                           fmt_fixed(x, 2) + " " + fmt_fixed(y, 2) + " Tm\n" + format_pdf_text_operand(text, cjk) +
                           " Tj\nET\n";
            }
            content += "Q\n";
            const QPDFObjGen stream = add_content_stream(q, std::move(content));
            if (uses_lat && !lat_font) lat_font = add_pdf_font(q, false, false);
            if (uses_cjk && !cjk_font) cjk_font = add_pdf_font(q, true, false);

            std::vector<OverlayEntry> entries;
            if (uses_lat) entries.push_back({"Font", lat_name, *lat_font});
            if (uses_cjk) entries.push_back({"Font", cjk_name, *cjk_font});
            entries.push_back({"ExtGState", gs_name, gs});
            const std::string tag = std::string(uses_lat ? "L" : "-") + (uses_cjk ? "C" : "-");
            if (grafter.graft(page, entries, stream, tag)) ++stamped;
        }
        return save_stamped(q, output, n, fmt::format("Stamped header/footer on {} page(s)", stamped));
    });
}

}  // namespace lumadoc::pdf
