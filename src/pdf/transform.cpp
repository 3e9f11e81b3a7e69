#include "pdf/transform.hpp"

#include <cmath>
#include <set>
#include <vector>

#include <qpdf/QPDFWriter.hh>

#include "pdf/inspect.hpp"
#include "pdf/merge_split.hpp"
#include "pdf/pdf_doc.hpp"
#include "security/atomic_io.hpp"

namespace lumadoc::pdf {

namespace {

// Trailer keys that describe the cross-reference stream itself; the writer makes its own.
bool is_xref_key(const std::string& key) {
    static const std::set<std::string> keys = {"/Prev", "/XRefStm", "/Type", "/W", "/Index", "/Length",
                                               "/Filter", "/DecodeParms", "/Size", "/ID", "/Encrypt"};
    return keys.contains(key);
}

// Objects of the table that the trailer cannot reach, not counting object and cross-reference streams
// (the writer makes those afresh), so that a file this program compressed counts 0.
uint64_t count_unreachable(QPDF& doc) {
    std::set<QPDFObjGen> reachable;
    std::vector<QPDFObjGen> todo;
    QPDFObjectHandle trailer = doc.getTrailer();
    for (const auto& key : trailer.getKeys())
        if (!is_xref_key(key)) {
            QPDFObjectHandle v = trailer.getKey(key);
            if (v.isIndirect()) todo.push_back(v.getObjGen());
            else collect_object_refs(v, todo);
        }
    while (!todo.empty()) {
        const QPDFObjGen og = todo.back();
        todo.pop_back();
        if (!reachable.insert(og).second) continue;
        collect_object_refs(doc.getObject(og), todo);
    }
    uint64_t unreachable = 0;
    for (const auto& [og, entry] : doc.getXRefTable()) {
        if (reachable.contains(og)) continue;
        QPDFObjectHandle o = doc.getObject(og);
        if (o.isStream()) {
            QPDFObjectHandle type = o.getDict().getKey("/Type");
            if (type.isNameAndEquals("/ObjStm") || type.isNameAndEquals("/XRef")) continue;
        }
        ++unreachable;
    }
    return unreachable;
}

}  // namespace

double savings_percent(uint64_t before, uint64_t after) {
    if (before == 0) return 0.0;
    const auto saved = static_cast<double>(static_cast<int64_t>(before) - static_cast<int64_t>(after));
    return std::round(saved / static_cast<double>(before) * 1000.0) / 10.0;
}

void remove_xmp(QPDF& doc, QPDFObjectHandle holder) {
    QPDFObjectHandle xmp = holder.getKey("/Metadata");
    if (xmp.isIndirect()) doc.replaceObject(xmp.getObjGen(), QPDFObjectHandle::newNull());
    holder.removeKey("/Metadata");
}

Result<CompressReport> compress_pdf(std::string_view input, std::string_view output) {
    const uint64_t before = LMD_TRY(file_size_of(input));
    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    return pdf_guard([&]() -> Result<CompressReport> {
        for (const QPDFObjectHandle& page : doc->getAllPages()) {
            QPDFObjectHandle p = page;
            if (p.isDictionary()) p.removeKey("/Thumb");
        }
        uint64_t pruned = 0;
        try {
            pruned = count_unreachable(doc.qpdf());
        } catch (const std::exception&) {
            // A table the library cannot list leaves the count at 0; the rewrite itself goes on.
        }
        // The writer drops what is unreachable, numbers from 1 and Flate-compresses the streams
        // it may; streams already compressed with Flate are kept as they are.
        LMD_TRY(security::save_pdf_atomic(doc.qpdf(), output, [](QPDFWriter& w) {
            w.setCompressStreams(true);
            w.setDecodeLevel(qpdf_dl_generalized);
            w.setObjectStreamMode(qpdf_o_generate);
        }));
        const uint64_t after = LMD_TRY(file_size_of(output));
        CompressReport r;
        r.output_path = path_text(output);
        r.before_bytes = before;
        r.after_bytes = after;
        r.saved_bytes = static_cast<int64_t>(before) - static_cast<int64_t>(after);
        r.savings_percent = savings_percent(before, after);
        r.pruned_objects = pruned;
        return r;
    });
}

Result<OperationResult> scrub_metadata(std::string_view input, std::string_view output) {
    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF& q = doc.qpdf();
        QPDFObjectHandle trailer = q.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (info.isIndirect()) q.replaceObject(info.getObjGen(), QPDFObjectHandle::newNull());
        trailer.removeKey("/Info");

        QPDFObjectHandle root = trailer.getKey("/Root");
        if (root.isIndirect() && root.isDictionary()) {
            remove_xmp(q, root);
            root.removeKey("/PieceInfo");
        }
        const auto& pages = q.getAllPages();
        for (const QPDFObjectHandle& page : pages) {
            QPDFObjectHandle p = page;
            if (!p.isDictionary()) continue;
            p.removeKey("/Metadata");
            p.removeKey("/PieceInfo");
        }
        const auto count = static_cast<uint32_t>(pages.size());
        // Unreachable objects are left out and the rest renumbered by the writer; streams stay as stored.
        LMD_TRY(security::save_pdf_atomic(q, output, [](QPDFWriter& w) {
            w.setCompressStreams(false);
            w.setDecodeLevel(qpdf_dl_none);
        }));
        return written_result(output, count, "Scrubbed Info dictionary & XMP metadata");
    });
}

}  // namespace lumadoc::pdf
