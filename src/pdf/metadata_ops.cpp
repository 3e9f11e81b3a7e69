#include "pdf/metadata_ops.hpp"

#include <qpdf/QPDFWriter.hh>

#include "pdf/inspect.hpp"
#include "pdf/pdf_doc.hpp"
#include "security/atomic_io.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

// FE FF and UTF-16BE, built here: the library's own Unicode strings may choose PDFDocEncoding.
std::string utf16be_with_bom(std::string_view utf8) {
    std::string out = "\xFE\xFF";
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
        out.push_back(static_cast<char>(u & 0xFF));
    };
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t c = next_code_point(utf8, pos);
        if (c >= 0x10000) {
            // Above U+FFFF a surrogate pair is needed. U+1F600 leaves 0xF600 here; its upper ten
            // bits give D83D and its lower ten DE00.
            const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<uint32_t>(c));
        }
    }
    return out;
}

}  // namespace

void set_info_field(QPDFObjectHandle dict, std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    try {
        const std::string k = "/" + std::string(key);
        const std::string_view text = trim_unicode(*value);
        if (text.empty()) {
            dict.removeKey(k);
            return;
        }
        bool ascii = true;
        // In UTF-8 every byte of a multi-byte character is 0x80 or higher, so one such byte is
        // enough to choose UTF-16.
        for (unsigned char c : text) ascii = ascii && c < 0x80;
        dict.replaceKey(k, QPDFObjectHandle::newString(ascii ? std::string(text) : utf16be_with_bom(text)));
    } catch (const std::exception&) {
        // Not a dictionary: nothing to set.
    }
}

Result<OperationResult> edit_metadata(std::string_view input, const MetadataEditInput& fields,
                                      std::string_view output) {
    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF& q = doc.qpdf();
        const auto pages = static_cast<uint32_t>(q.getAllPages().size());
        QPDFObjectHandle trailer = q.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        // A direct Info dictionary is the document information as much as an indirect one: its
        // other fields stay. It is stored as a new object below.
        QPDFObjectHandle work = info.isDictionary() ? info.shallowCopy() : QPDFObjectHandle::newDictionary();
        set_info_field(work, "Title", fields.title);
        set_info_field(work, "Author", fields.author);
        set_info_field(work, "Subject", fields.subject);
        set_info_field(work, "Keywords", fields.keywords);
        set_info_field(work, "Creator", fields.creator);
        if (info.isIndirect()) q.replaceObject(info.getObjGen(), work);
        else trailer.replaceKey("/Info", q.makeIndirectObject(work));
        // Everything else as it was: unreferenced objects kept, streams untouched.
        LMD_TRY(security::save_pdf_atomic(q, output, [](QPDFWriter& w) {
            w.setPreserveUnreferencedObjects(true);
            w.setCompressStreams(false);
            w.setDecodeLevel(qpdf_dl_none);
        }));
        return written_result(output, pages, "Updated PDF document metadata");
    });
}

}  // namespace lumadoc::pdf
