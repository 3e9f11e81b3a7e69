#include "pdf/convert.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pdf/draw_helpers.hpp"
#include "pdf/image_codec.hpp"
#include "pdf/pdf_doc.hpp"
#include "security/atomic_io.hpp"

namespace lumadoc::pdf {

namespace {

using OH = QPDFObjectHandle;

// A4 in points, 72 to the inch: 210 mm / 25.4 * 72 is about 595.28, and 297 mm gives 841.89.
constexpr double kA4W = 595.28, kA4H = 841.89;

// In points from the page's lower left corner, as PDF counts; x and y are the slot's own lower
// left corner.
struct Slot {
    double x, y, w, h;
};

// A margin of 28 on each side: 595.28 - 56 = 539.28 and 841.89 - 56 = 785.89.
constexpr Slot kSingle[] = {{28, 28, 539.28, 785.89}};
// The upper slot comes first. The lower one ends at 24 + 386.945 = 410.945 and the upper starts at
// 430.945, which leaves a gap of 20 with the cutting line in its middle, at 420.945.
constexpr Slot kTwoUp[] = {{24, 430.945, 547.28, 386.945}, {24, 24, 547.28, 386.945}};
// Filled row by row from the top left. The margins are 22 and the gaps 16: 22 + 267.64 = 289.64,
// and the right column starts at 305.64.
constexpr Slot kFourUp[] = {{22, 428.945, 267.64, 390.945},
                            {305.64, 428.945, 267.64, 390.945},
                            {22, 22, 267.64, 390.945},
                            {305.64, 22, 267.64, 390.945}};

// Scales the image to fit the slot, up or down, keeps its proportions and centres it. A 1000 x 500
// image in the single slot gets s = min(0.53928, 1.57178), so it is 539.28 wide and 269.64 high,
// at x = 28 and y = 286.125. Width and height must not be zero.
std::string draw_in_slot(const Slot& slot, const JpegImage& img, size_t index) {
    const double s = std::min(slot.w / img.width, slot.h / img.height);
    const double w = img.width * s, h = img.height * s;
    const double x = (slot.w - w) * 0.5 + slot.x, y = (slot.h - h) * 0.5 + slot.y;
    // PDF draws an image into a unit square, so the matrix holds the final size and position. q
    // and Q confine it to this image; otherwise it would also apply to the next one.
    return "q\n" + fmt_fixed(w, 2) + " 0 0 " + fmt_fixed(h, 2) + " " + fmt_fixed(x, 2) + " " + fmt_fixed(y, 2) +
           " cm\n/Im" + std::to_string(index) + " Do\nQ\n";
}

// Dashed grey lines through the middle of the page, ending 16 points from its edges: 595.28 - 16 =
// 579.28 and 841.89 - 16 = 825.89. The vertical line, at half the width, is added only for four
// images.
std::string cutting_lines(bool four_up) {
    std::string out = "q\n0.72 0.75 0.80 RG\n0.6 w\n[4 4] 0 d\n16 " + fmt_fixed(420.945, 2) + " m\n" +
                      fmt_fixed(579.28, 2) + " " + fmt_fixed(420.945, 2) + " l\nS\n";
    if (four_up)
        out += fmt_fixed(297.64, 2) + " 16 m\n" + fmt_fixed(297.64, 2) + " " + fmt_fixed(825.89, 2) + " l\nS\n";
    return out + "Q\n";
}

// Writes the document with its object numbers as made: the page tree stays object 1 and the
// catalog object 2 (the library's writer would renumber from the catalog).
std::string serialize(QPDF& q) {
    std::string out = "%PDF-1.5\n%\xBF\xF7\xA2\xFE\n";
    const size_t count = q.getObjectCount();
    std::vector<size_t> offsets;
    for (size_t i = 1; i <= count; ++i) {
        // The cross-reference table needs the byte position of the "N 0 obj" line, so it is taken
        // before that line is added.
        offsets.push_back(out.size());
        OH obj = q.getObject(static_cast<int>(i), 0);
        out += fmt::format("{} 0 obj\n", i);
        if (obj.isStream()) {
            auto raw = obj.getRawStreamData();
            // Works on a copy, so setting the length leaves the document's own dictionary alone.
            // The data is written still encoded, which keeps /Filter true.
            OH dict = obj.getDict().shallowCopy();
            dict.replaceKey("/Length", OH::newInteger(static_cast<long long>(raw->getSize())));
            out += dict.unparse() + "\nstream\n";
            out.append(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
            out += "\nendstream";
        } else {
            out += obj.unparseResolved();
        }
        out += "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 is the head of the free list, so the table has count + 1 entries. Each must be
    // exactly 20 bytes, including the space before the newline, because readers find entries by
    // multiplication.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", count + 1);
    for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
    out += fmt::format("trailer\n<< /Root 2 0 R /Size {} >>\nstartxref\n{}\n%%EOF\n", count + 1, xref);
    return out;
}

}  // namespace

namespace {

Result<JpegImage> load_jpeg(std::string_view path) {
    DecodedImage image = LMD_TRY(decode_image_file(path));
    // draw_in_slot divides by both dimensions.
    if (image.width == 0 || image.height == 0)
        return LumadocError::image_decode_failed(fmt::format("Image has zero dimensions: {}", path_text(path)));
    // Transparent areas come out white, as on paper, rather than as whatever colour they hide.
    image = flatten_on_white(std::move(image));
    JpegImage out;
    out.bytes = LMD_TRY(encode_jpeg_rgb(image.pixels, image.width, image.height, 88));
    out.width = image.width;
    out.height = image.height;
    return out;
}

}  // namespace

Result<JpegImage> load_image_as_jpeg(std::string_view path) {
    try {
        return load_jpeg(path);
    } catch (const std::bad_alloc&) {
        return out_of_memory(path, "to convert it");
    }
}

// Embeds the JPEG bytes unchanged, since /DCTDecode is JPEG itself. Colour space and depth must
// match what load_jpeg encodes: RGB with 8 bits per component.
QPDFObjGen add_jpeg_image_xobject(QPDF& doc, const JpegImage& image) {
    OH s = OH::newStream(&doc, image.bytes);
    OH d = s.getDict();
    d.replaceKey("/Type", OH::newName("/XObject"));
    d.replaceKey("/Subtype", OH::newName("/Image"));
    d.replaceKey("/Width", OH::newInteger(image.width));
    d.replaceKey("/Height", OH::newInteger(image.height));
    d.replaceKey("/ColorSpace", OH::newName("/DeviceRGB"));
    d.replaceKey("/BitsPerComponent", OH::newInteger(8));
    d.replaceKey("/Filter", OH::newName("/DCTDecode"));
    return s.getObjGen();
}

// Makes the page and its parts but does not enter it in the tree; the caller must add the returned
// id to /Kids.
QPDFObjGen add_image_page(QPDF& doc, QPDFObjGen pages, QPDFObjectHandle xobjects, std::string content, double width,
                          double height) {
    OH contents = new_flate_stream(doc, content);
    OH resources = OH::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    OH resources_ref = doc.makeIndirectObject(resources);
    OH box = OH::newArray();
    box.appendItem(OH::newInteger(0));
    box.appendItem(OH::newInteger(0));
    box.appendItem(OH::newReal(width, 2));
    box.appendItem(OH::newReal(height, 2));
    OH page = OH::newDictionary();
    page.replaceKey("/Type", OH::newName("/Page"));
    // Stored as a reference, so it stays right when the placeholder tree is replaced later.
    page.replaceKey("/Parent", doc.getObject(pages));
    page.replaceKey("/MediaBox", box);
    page.replaceKey("/Resources", resources_ref);
    page.replaceKey("/Contents", contents);
    return doc.makeIndirectObject(page).getObjGen();
}

Result<OperationResult> images_to_pdf(const std::vector<std::string>& image_paths, ImageToPdfMode mode,
                                      std::string_view output) {
    if (image_paths.empty()) return LumadocError::invalid_argument("At least one image file is required");
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF q;
        q.emptyPDF();
        // emptyPDF made the catalog 1 and the page tree 2; the layout wants them the other way round.
        const QPDFObjGen pages_id(1, 0), catalog_id(2, 0);
        // Empty placeholders for now: pages refer to object 1 while they are built, before its
        // /Kids can be known.
        q.replaceObject(pages_id, OH::newDictionary());
        q.replaceObject(catalog_id, OH::newDictionary());

        std::vector<QPDFObjGen> kids;
        const size_t per_page = mode == ImageToPdfMode::A4TwoUp ? 2 : mode == ImageToPdfMode::A4FourUp ? 4 : 1;
        for (size_t first = 0; first < image_paths.size(); first += per_page) {
            // The last page may be partly filled: five images at four per page give the groups 0
            // to 3 and 4 alone, so two pages.
            const size_t last = std::min(image_paths.size(), first + per_page);
            OH xobjects = OH::newDictionary();
            std::string content;
            double width = kA4W, height = kA4H;
            for (size_t i = first; i < last; ++i) {
                JpegImage img = LMD_TRY(load_image_as_jpeg(image_paths[i]));
                // Restarts at 0 on each page and serves as both the slot index and the number in
                // the /Im name.
                const size_t k = i - first;
                xobjects.replaceKey("/Im" + std::to_string(k), q.getObject(add_jpeg_image_xobject(q, img)));
                switch (mode) {
                    case ImageToPdfMode::FitImage:
                        // One pixel becomes one point, so an 800 x 600 image gives a page of 800 x
                        // 600 points.
                        width = img.width, height = img.height;
                        content = "q\n" + fmt_fixed(width, 2) + " 0 0 " + fmt_fixed(height, 2) + " 0 0 cm\n/Im0 Do\nQ\n";
                        break;
                    case ImageToPdfMode::A4Single: content += draw_in_slot(kSingle[0], img, k); break;
                    case ImageToPdfMode::A4TwoUp: content += draw_in_slot(kTwoUp[k], img, k); break;
                    case ImageToPdfMode::A4FourUp: content += draw_in_slot(kFourUp[k], img, k); break;
                }
            }
            // Added after the images, so the lines lie on top, and drawn even when some slots are
            // empty.
            if (mode == ImageToPdfMode::A4TwoUp || mode == ImageToPdfMode::A4FourUp)
                content += cutting_lines(mode == ImageToPdfMode::A4FourUp);
            kids.push_back(add_image_page(q, pages_id, xobjects, std::move(content), width, height));
        }

        OH kid_array = OH::newArray();
        for (auto id : kids) kid_array.appendItem(q.getObject(id));
        OH tree = OH::newDictionary();
        tree.replaceKey("/Type", OH::newName("/Pages"));
        tree.replaceKey("/Kids", kid_array);
        tree.replaceKey("/Count", OH::newInteger(static_cast<long long>(kids.size())));
        // Replaces the content under the same number, so each page's /Parent now leads to the
        // finished tree.
        q.replaceObject(pages_id, tree);
        OH catalog = OH::newDictionary();
        catalog.replaceKey("/Type", OH::newName("/Catalog"));
        catalog.replaceKey("/Pages", q.getObject(pages_id));
        q.replaceObject(catalog_id, catalog);
        q.getTrailer().replaceKey("/Root", q.getObject(catalog_id));

        LMD_TRY(security::write_file_atomic(output, serialize(q)));
        return written_result(output, static_cast<uint32_t>(kids.size()),
                              fmt::format("Converted {} image(s) into {} PDF page(s)", image_paths.size(), kids.size()));
    });
}

}  // namespace lumadoc::pdf
