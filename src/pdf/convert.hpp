// Images to PDF: one image per page, or one, two or four per A4 page with cutting lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

struct JpegImage {
    std::string bytes;
    uint32_t width = 0;
    uint32_t height = 0;
};

Result<OperationResult> images_to_pdf(const std::vector<std::string>& image_paths, ImageToPdfMode mode,
                                      std::string_view output);

// Decodes an image (transparent pixels composited over white) and encodes it as JPEG, quality 88.
Result<JpegImage> load_image_as_jpeg(std::string_view path);
QPDFObjGen add_jpeg_image_xobject(QPDF& doc, const JpegImage& image);
// xobjects: the page's XObject dictionary (names to image references).
QPDFObjGen add_image_page(QPDF& doc, QPDFObjGen pages, QPDFObjectHandle xobjects, std::string content,
                          double width, double height);

}  // namespace lumadoc::pdf
