#include "pdf/merge_split.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <qpdf/QPDFWriter.hh>

#include "pdf/inspect.hpp"
#include "pdf/page_range.hpp"
#include "security/atomic_io.hpp"
#include "security/path_guard.hpp"

namespace lumadoc::pdf {

namespace {

std::vector<QPDFObjGen> page_ids(QPDF& doc) {
    std::vector<QPDFObjGen> ids;
    const auto& pages = doc.getAllPages();
    ids.reserve(pages.size());
    for (const auto& p : pages) ids.push_back(p.getObjGen());
    return ids;
}

using PageMap = std::map<QPDFObjGen, QPDFObjectHandle>;

// The copier does not cross from one page into another, so a destination naming a page that was
// not yet copied comes out null. Point it at the page's copy when that page was copied after all.
void repoint_destination(QPDFObjectHandle src_dest, QPDFObjectHandle new_dest, const PageMap& copies) {
    if (!src_dest.isArray() || !new_dest.isArray()) return;
    if (src_dest.getArrayNItems() < 1 || new_dest.getArrayNItems() < 1) return;
    QPDFObjectHandle target = src_dest.getArrayItem(0);
    if (!target.isIndirect() || !new_dest.getArrayItem(0).isNull()) return;
    auto it = copies.find(target.getObjGen());
    if (it != copies.end()) new_dest.setArrayItem(0, it->second);
}

void repoint_links(QPDF& src, const PageMap& copies) {
    for (auto [src_og, copy] : copies) {
        QPDFObjectHandle src_annots = src.getObject(src_og).getKey("/Annots");
        QPDFObjectHandle new_annots = copy.getKey("/Annots");
        if (!src_annots.isArray() || !new_annots.isArray()) continue;
        const int n = std::min(src_annots.getArrayNItems(), new_annots.getArrayNItems());
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle s = src_annots.getArrayItem(i);
            QPDFObjectHandle d = new_annots.getArrayItem(i);
            if (!s.isDictionary() || !d.isDictionary()) continue;
            repoint_destination(s.getKey("/Dest"), d.getKey("/Dest"), copies);
            QPDFObjectHandle sa = s.getKey("/A");
            QPDFObjectHandle da = d.getKey("/A");
            if (sa.isDictionary() && da.isDictionary() && sa.getKey("/S").isNameAndEquals("/GoTo"))
                repoint_destination(sa.getKey("/D"), da.getKey("/D"), copies);
        }
    }
}

// Outputs of assembly and split: header 1.5, stream data passed through as stored.
void assembly_writer(QPDFWriter& w) {
    w.forcePDFVersion("1.5");
    w.setCompressStreams(false);
    w.setDecodeLevel(qpdf_dl_none);
    w.setObjectStreamMode(qpdf_o_disable);
}

int64_t turned(int64_t current, int64_t delta) {
    int64_t r = (current % 360 + delta % 360) % 360;
    return r < 0 ? r + 360 : r;
}

std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string chunk_name(std::string_view stem, uint32_t start, uint32_t end) {
    if (start == end) return fmt::format("{}_p{:03}.pdf", stem, start);
    return fmt::format("{}_p{:03}-{:03}.pdf", stem, start, end);
}

Result<uint32_t> count_pages(PdfDoc& doc) {
    return pdf_guard([&]() -> Result<uint32_t> { return static_cast<uint32_t>(doc->getAllPages().size()); });
}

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
    // References are recorded, not followed; a stack keeps deeply nested direct objects off the C++ stack.
    struct Item {
        QPDFObjectHandle h;
        bool top;
    };
    std::vector<Item> todo{{std::move(obj), true}};
    while (!todo.empty()) {
        Item item = std::move(todo.back());
        todo.pop_back();
        QPDFObjectHandle& o = item.h;
        if (!item.top && o.isIndirect()) {
            out.push_back(o.getObjGen());
            continue;
        }
        std::vector<QPDFObjectHandle> children;
        if (o.isArray()) {
            children = o.getArrayAsVector();
        } else if (o.isDictionary() || o.isStream()) {
            QPDFObjectHandle dict = o.isStream() ? o.getDict() : o;
            for (const auto& key : dict.getKeys()) children.push_back(dict.getKey(key));
        }
        // Reverse, so that the stack yields them in order of appearance.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (it->isIndirect() || it->isArray() || it->isDictionary()) todo.push_back({*it, false});
    }
}

Result<OperationResult> assemble_pages(std::vector<PageSource> sources, std::string_view output) {
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF out;
        out.setSuppressWarnings(true);
        out.emptyPDF();
        QPDFObjectHandle tree = out.getRoot().getKey("/Pages");
        std::vector<QPDFObjectHandle> kids;

        for (PageSource& src : sources) {
            if (src.plan.empty()) continue;
            QPDF& in = src.doc.qpdf();
            const std::vector<QPDFObjGen> ids = page_ids(in);
            for (const PagePlanItem& item : src.plan)
                if (item.source_page >= 1 && item.source_page <= ids.size())
                    materialize_inherited_attrs(in, ids[item.source_page - 1]);

            PageMap copies;  // source page -> its first copy in the output
            for (const PagePlanItem& item : src.plan) {
                if (item.source_page < 1 || item.source_page > ids.size())
                    return LumadocError::invalid_page_range(
                        fmt::format("Page {} does not exist in source document", item.source_page));
                const QPDFObjGen og = ids[item.source_page - 1];
                QPDFObjectHandle used;
                auto seen = copies.find(og);
                if (seen == copies.end()) {
                    used = out.copyForeignObject(in.getObject(og));
                    copies.emplace(og, used);
                } else {
                    // A repeat: the page dictionary as it stands now (earlier rotations included);
                    // contents and resources stay shared.
                    used = out.makeIndirectObject(seen->second.shallowCopy());
                }
                if (used.isDictionary()) {
                    used.replaceKey("/Parent", tree);
                    if (item.rotate_delta != 0) {
                        QPDFObjectHandle rot = used.getKey("/Rotate");
                        const int64_t r = rot.isInteger() ? rot.getIntValue() : 0;
                        used.replaceKey("/Rotate", QPDFObjectHandle::newInteger(turned(r, item.rotate_delta)));
                    }
                }
                kids.push_back(used);
            }
            repoint_links(in, copies);
        }

        if (kids.empty()) return LumadocError::invalid_argument("Resulting PDF would have zero pages");
        const auto count = static_cast<uint32_t>(kids.size());
        tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
        // The writer keeps only what the trailer reaches and numbers it from 1.
        LMD_TRY(security::save_pdf_atomic(out, output, assembly_writer));
        auto size = file_size_of(output);
        if (!size) return size.error();
        return OperationResult{path_text(output), {path_text(output)}, count, *size,
                               fmt::format("Saved {} page(s)", count)};
    });
}

Result<OperationResult> merge_pdfs(const std::vector<std::string>& inputs, std::string_view output) {
    if (inputs.size() < 2) return LumadocError::invalid_argument("At least 2 PDF files are required for merge");
    std::vector<PageSource> sources;
    sources.reserve(inputs.size());
    for (const std::string& path : inputs) {
        PdfDoc doc = LMD_TRY(load_pdf_doc(path));
        const uint32_t n = LMD_TRY(count_pages(doc));
        if (n == 0) return LumadocError::pdf_invalid(fmt::format("PDF has zero pages: {}", path_text(path)));
        std::vector<PagePlanItem> plan(n);
        for (uint32_t i = 0; i < n; ++i) plan[i] = {i + 1, 0};
        sources.push_back({std::move(doc), std::move(plan)});
    }
    OperationResult r = LMD_TRY(assemble_pages(std::move(sources), output));
    r.summary = fmt::format("Merged {} files into {} page(s)", inputs.size(), r.page_count);
    return r;
}

Result<OperationResult> extract_pages(std::string_view input, std::string_view expression, std::string_view output) {
    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    const uint32_t n = LMD_TRY(count_pages(doc));
    const std::vector<uint32_t> pages = LMD_TRY(parse_page_range(expression, n));
    std::vector<PagePlanItem> plan;
    plan.reserve(pages.size());
    for (uint32_t p : pages) plan.push_back({p, 0});
    std::vector<PageSource> sources;
    sources.push_back({std::move(doc), std::move(plan)});
    OperationResult r = LMD_TRY(assemble_pages(std::move(sources), output));
    r.summary = fmt::format("Extracted {} of {} page(s)", r.page_count, n);
    return r;
}

Result<OperationResult> split_pdf_to_dir(std::string_view input, std::string_view out_dir, uint32_t chunk_size) {
    if (chunk_size == 0) return LumadocError::invalid_argument("chunkSize must be >= 1");
    PdfDoc doc = LMD_TRY(load_pdf_doc(input));
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF& in = doc.qpdf();
        const std::vector<QPDFObjGen> ids = page_ids(in);
        const auto n = static_cast<uint32_t>(ids.size());
        if (n == 0) return LumadocError::pdf_invalid("PDF has zero pages");
        for (const QPDFObjGen& og : ids) materialize_inherited_attrs(in, og);
        const std::string stem = security::file_stem_or_default(input, "split");

        std::vector<std::string> paths;
        uint64_t total_size = 0;
        // Chunks are written one after the other; a failure keeps those already written.
        for (uint64_t start = 1; start <= n;) {
            const uint64_t end = std::min<uint64_t>(start + chunk_size - 1, n);
            const std::string path =
                join_path(out_dir, chunk_name(stem, static_cast<uint32_t>(start), static_cast<uint32_t>(end)));
            QPDF chunk;
            chunk.setSuppressWarnings(true);
            chunk.emptyPDF();
            QPDFObjectHandle tree = chunk.getRoot().getKey("/Pages");
            std::vector<QPDFObjectHandle> kids;
            PageMap copies;
            for (uint64_t p = start; p <= end; ++p) {
                QPDFObjectHandle page = in.getObject(ids[p - 1]);
                if (!page.isDictionary())
                    return LumadocError::pdf_invalid(fmt::format("page {} is not a dictionary", p));
                QPDFObjectHandle copy = chunk.copyForeignObject(page);
                copy.replaceKey("/Parent", tree);
                copies.emplace(ids[p - 1], copy);
                kids.push_back(copy);
            }
            repoint_links(in, copies);
            tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
            tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
            LMD_TRY(security::save_pdf_atomic(chunk, path, assembly_writer));
            total_size += LMD_TRY(file_size_of(path));
            paths.push_back(path_text(path));
            start = end + 1;
        }
        return OperationResult{paths.front(), paths, n, total_size,
                               fmt::format("Split {} page(s) into {} file(s)", n, paths.size())};
    });
}

}  // namespace lumadoc::pdf
