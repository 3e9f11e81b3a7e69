// Loading, inspection and the page attributes other operations share.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "pdf/pdf_doc.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"
#include "pdf/text_extract.hpp"

namespace lumadoc::pdf {

inline constexpr std::array<double, 4> kA4Box = {0, 0, 595.28, 841.89};
inline constexpr int kInheritBudget = 32;

// Opens and parses a document for editing; refuses encrypted ones.
Result<PdfDoc> load_pdf_doc(std::string_view path);

Result<PdfDocumentInfo> inspect_pdf(std::string_view path);
// A raised `stop` ends the digest with IO_ERROR.
Result<std::string> compute_sha256(std::string_view path, const std::atomic<bool>* stop = nullptr);

// The attribute as stored on the page or its nearest ancestor (at most 32 dictionaries);
// an indirect reference is returned as a reference, unresolved.
std::optional<QPDFObjectHandle> find_inherited_attr(QPDF& doc, QPDFObjGen page, std::string_view key);
// The same, with an indirect value resolved; nothing for null.
std::optional<QPDFObjectHandle> resolve_inherited(QPDF& doc, QPDFObjGen page, std::string_view key);
// A page box (MediaBox, CropBox...) as [left bottom right top]: a rectangle may be stored with
// its corners in any order. Nothing unless the value is an array whose first four items are numbers.
std::optional<std::array<double, 4>> read_page_box(std::optional<QPDFObjectHandle> value);
// The page's own or inherited MediaBox by read_page_box; A4 when it has no usable one.
std::array<double, 4> page_media_box(QPDF& doc, QPDFObjGen page);
int64_t page_rotation(QPDF& doc, QPDFObjGen page);
std::optional<std::string> info_string_field(QPDF& doc, QPDFObjectHandle info, std::string_view key);
std::string decode_pdf_string_cow(std::string_view bytes);

}  // namespace lumadoc::pdf
