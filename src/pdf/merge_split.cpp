#include "pdf/merge_split.hpp"

#include "pdf/inspect.hpp"

namespace lumadoc::pdf {

namespace {
LumadocError not_implemented() { return LumadocError::invalid_argument("not implemented"); }
}  // namespace

std::optional<QPDFObjectHandle> find_inherited_attr(QPDF& doc, QPDFObjGen page, std::string_view key) {
    const std::string k = "/" + std::string(key);
    QPDFObjectHandle current = doc.getObject(page);
    for (int budget = kInheritBudget;;) {
        if (!current.isDictionary()) return std::nullopt;
        if (current.hasKey(k)) return current.getKey(k);  // no resolution: references stay references
        QPDFObjectHandle parent = current.getKey("/Parent");
        if (!parent.isIndirect()) return std::nullopt;
        if (--budget <= 0) return std::nullopt;
        current = parent;
    }
}

void materialize_inherited_attrs(QPDF& doc, QPDFObjGen page) {
    try {
        QPDFObjectHandle dict = doc.getObject(page);
        if (!dict.isDictionary()) return;
        std::vector<std::pair<std::string, QPDFObjectHandle>> kept;
        for (const char* key : {"MediaBox", "CropBox", "Resources", "Rotate"}) {
            const std::string k = std::string("/") + key;
            if (dict.hasKey(k)) continue;
            if (auto v = find_inherited_attr(doc, page, key)) kept.emplace_back(k, *v);
        }
        for (auto& [k, v] : kept) dict.replaceKey(k, v);
    } catch (const std::exception&) {
        // A damaged ancestor just leaves the page as it was.
    }
}

void collect_object_refs(QPDFObjectHandle obj, std::vector<QPDFObjGen>& out) {
    (void)obj;
    (void)out;
}

Result<OperationResult> merge_pdfs(const std::vector<std::string>&, std::string_view) { return not_implemented(); }
Result<OperationResult> extract_pages(std::string_view, std::string_view, std::string_view) {
    return not_implemented();
}
Result<OperationResult> split_pdf_to_dir(std::string_view, std::string_view, uint32_t) { return not_implemented(); }
Result<OperationResult> assemble_pages(std::vector<PageSource>, std::string_view) { return not_implemented(); }

}  // namespace lumadoc::pdf
