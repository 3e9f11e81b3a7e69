#include "pdf/image_stamp.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "pdf/draw_helpers.hpp"
#include "pdf/image_codec.hpp"
#include "pdf/inspect.hpp"

namespace lumadoc::pdf {

namespace {

using OH = QPDFObjectHandle;

constexpr uint32_t kMaxSide = 2048;

Result<SplitImage> load_picture(std::string_view path) {
    DecodedImage image = LMD_TRY(decode_image_file(path));
    if (image.width == 0 || image.height == 0)
        return LumadocError::image_decode_failed(fmt::format("Image has zero dimensions: {}", path_text(path)));
    // Shrinks a large picture so that neither side exceeds the limit: 4096 x 1024 becomes 2048 x
    // 512.
    if (image.width > kMaxSide || image.height > kMaxSide) image = resize_to_fit(image, kMaxSide, kMaxSide);
    return split_alpha(std::move(image));
}

// The samples must match the size and colour space: w * h bytes for /DeviceGray, three times that
// for /DeviceRGB.
QPDFObjGen add_image(QPDF& q, uint32_t w, uint32_t h, const char* space, const std::vector<uint8_t>& data,
                     std::optional<QPDFObjGen> smask) {
    OH s = new_flate_stream(q, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    OH d = s.getDict();
    d.replaceKey("/Type", OH::newName("/XObject"));
    d.replaceKey("/Subtype", OH::newName("/Image"));
    d.replaceKey("/Width", OH::newInteger(w));
    d.replaceKey("/Height", OH::newInteger(h));
    d.replaceKey("/ColorSpace", OH::newName(space));
    d.replaceKey("/BitsPerComponent", OH::newInteger(8));
    if (smask) d.replaceKey("/SMask", q.getObject(*smask));
    return s.getObjGen();
}

}  // namespace

Result<OperationResult> stamp_image_on_pdf(std::string_view input, std::string_view image_path,
                                           std::string_view output, const ImageStampOptions& options) {
    Result<SplitImage> loaded = LumadocError::image_decode_failed("");
    try {
        loaded = load_picture(image_path);
    } catch (const std::bad_alloc&) {
        loaded = out_of_memory(image_path, "to decode it");
    }
    SplitImage pic = LMD_TRY(std::move(loaded));
    const double opacity = std::clamp(options.opacity, 0.1, 1.0);

    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF& q = doc.qpdf();
        auto pages = list_pages(q);
        const auto n = static_cast<uint32_t>(pages.size());
        if (n == 0) return LumadocError::pdf_invalid("Document has zero pages");
        const std::vector<QPDFObjGen> targets = LMD_TRY(select_stamp_targets(pages, options.page_range)).pages;

        std::optional<QPDFObjGen> smask;
        if (!pic.alpha.empty()) smask = add_image(q, pic.width, pic.height, "/DeviceGray", pic.alpha, std::nullopt);
        const QPDFObjGen image = add_image(q, pic.width, pic.height, "/DeviceRGB", pic.rgb, smask);
        const QPDFObjGen gs = add_opacity_state(q, opacity);
        const std::string im_name = fresh_resource_name(q, targets, "XObject", "Im_LMDSTAMP");
        const std::string gs_name = fresh_resource_name(q, targets, "ExtGState", "GS_LMDIMG");

        const double share = std::clamp(options.width_percent, 5.0, 80.0) / 100;
        const double margin = std::clamp(options.margin_pt, 0.0, 144.0);
        const double x_share = std::clamp(options.x_percent.value_or(80.0), 0.0, 100.0) / 100;
        const double y_share = std::clamp(options.y_percent.value_or(85.0), 0.0, 100.0) / 100;
        const double aspect = double(pic.height) / double(pic.width);

        const std::vector<OverlayEntry> entries = {{"XObject", im_name, image}, {"ExtGState", gs_name, gs}};
        const uint32_t stamped = graft_per_frame(q, targets, entries, [&](const PageFrame& frame) {
            const auto [x1, y1, x2, y2] = frame.box;
            const double pw = std::fabs(x2 - x1), ph = std::fabs(y2 - y1);
            const double m = std::min({margin, 0.3 * pw, 0.3 * ph});
            double w = share * pw;
            double h = w * aspect;
            if (h > 0.88 * ph) {
                const double k = 0.88 * ph / h;
                w *= k;
                h *= k;
            }
            double x = 0, y = 0;
            switch (options.position) {
                case StampPosition::BottomRight: x = x2 - m - w, y = y1 + m; break;
                case StampPosition::BottomLeft: x = x1 + m, y = y1 + m; break;
                case StampPosition::TopRight: x = x2 - m - w, y = y2 - m - h; break;
                case StampPosition::TopLeft: x = x1 + m, y = y2 - m - h; break;
                case StampPosition::Center: x = x1 + (pw - w) * 0.5, y = y1 + (ph - h) * 0.5; break;
                case StampPosition::Custom:
                    x = std::clamp(x1 + pw * x_share - w * 0.5, x1, std::max(x1, x2 - w));
                    y = std::clamp(y2 - ph * y_share - h * 0.5, y1, std::max(y1, y2 - h));
                    break;
            }
            return overlay_prologue(gs_name, frame) + fmt_fixed(w, 2) + " 0 0 " + fmt_fixed(h, 2) + " " + fmt_fixed(x, 2) +
                   " " + fmt_fixed(y, 2) + " cm\n/" + im_name + " Do\nQ\n";
        });
        return save_stamped(q, output, n, fmt::format("Stamped signature/seal image on {} page(s)", stamped));
    });
}

}  // namespace lumadoc::pdf
