#include "pdf/merge_split.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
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

bool has_type(QPDFObjectHandle o, const char* type) {
    QPDFObjectHandle dict = o.isStream() ? o.getDict() : o;
    return dict.isDictionary() && dict.getKey("/Type").isNameAndEquals(type);
}

// Copies pages with everything they reach from a source into an output document. Our own instead
// of the library's copier, which recurses once per reference (a long chain of objects overflows the
// stack) and turns a link to a page copied later into null. Here the pages to be copied are reserved
// first, so links between them survive in any order; references to other pages, page-tree nodes and
// catalogs become null. Stream data is read from the source only when the output is written.
class PageCopier {
public:
    PageCopier(QPDF& out, QPDF& in) : out_(out), in_(in) {}

    void reserve_page(QPDFObjGen og) {
        if (!map_.count(og)) map_.emplace(og, QPDFObjectHandle::newReserved(&out_));
        pages_.insert(og);
    }

    // The page must have been reserved.
    QPDFObjectHandle copy_page(QPDFObjGen page) {
        std::vector<QPDFObjGen> fill;
        std::vector<QPDFObjGen> todo{page};
        std::vector<QPDFObjGen> refs;
        while (!todo.empty()) {
            const QPDFObjGen og = todo.back();
            todo.pop_back();
            if (copied_.count(og)) continue;
            QPDFObjectHandle o = in_.getObject(og);
            if (og != page) {
                if (pages_.count(og)) continue;  // another planned page: copied on its own turn
                if (has_type(o, "/Page") || has_type(o, "/Pages") || has_type(o, "/Catalog")) continue;
            }
            copied_.insert(og);
            if (!map_.count(og))
                map_.emplace(og, o.isStream() ? QPDFObjectHandle::newStream(&out_) : QPDFObjectHandle::newReserved(&out_));
            fill.push_back(og);
            refs.clear();
            collect_object_refs(o, refs);
            for (const QPDFObjGen& r : refs)
                if (!copied_.count(r)) todo.push_back(r);
        }
        for (const QPDFObjGen& og : fill) {
            QPDFObjectHandle o = in_.getObject(og);
            QPDFObjectHandle target = map_.at(og);
            if (o.isStream()) {
                if (!target.isStream()) {
                    // Reserved as a page that turned out to be a stream: keep the reference valid.
                    out_.replaceReserved(target, QPDFObjectHandle::newNull());
                    continue;
                }
                QPDFObjectHandle dict = remap(o.getDict(), true, true);
                target.replaceDict(dict);
                QPDFObjectHandle src = o;
                target.replaceStreamData(
                    [src](Pipeline* p, bool suppress, bool retry) mutable {
                        return src.pipeStreamData(p, 0, qpdf_dl_none, suppress, retry);
                    },
                    dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
            } else if (target.isStream()) {
                target.replaceDict(QPDFObjectHandle::newDictionary());  // cannot happen for parsed objects
            } else {
                out_.replaceReserved(target, remap(o, true));
            }
        }
        return map_.at(page);
    }

    // Named destinations live in the source's catalog, which is not carried: a link of the copied
    // page that names one is given the explicit destination instead, when its page was copied.
    void keep_named_links(QPDFObjGen src_page) {
        auto copied = map_.find(src_page);
        if (copied == map_.end()) return;
        QPDFObjectHandle src_annots = in_.getObject(src_page).getKey("/Annots");
        QPDFObjectHandle new_annots = copied->second.getKey("/Annots");
        if (!src_annots.isArray() || !new_annots.isArray()) return;
        const int n = std::min(src_annots.getArrayNItems(), new_annots.getArrayNItems());
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle s = src_annots.getArrayItem(i);
            QPDFObjectHandle d = new_annots.getArrayItem(i);
            if (!s.isDictionary() || !d.isDictionary()) continue;
            if (auto dest = explicit_dest(s.getKey("/Dest"))) d.replaceKey("/Dest", *dest);
            QPDFObjectHandle sa = s.getKey("/A");
            QPDFObjectHandle da = d.getKey("/A");
            if (sa.isDictionary() && da.isDictionary() && sa.getKey("/S").isNameAndEquals("/GoTo"))
                if (auto dest = explicit_dest(sa.getKey("/D"))) da.replaceKey("/D", *dest);
        }
    }

private:
    std::optional<QPDFObjectHandle> explicit_dest(QPDFObjectHandle dest) {
        if (!dest.isName() && !dest.isString()) return std::nullopt;
        QPDFObjectHandle target = named_dest(dest);
        if (target.isDictionary()) target = target.getKey("/D");
        if (!target.isArray() || target.getArrayNItems() < 1) return std::nullopt;
        QPDFObjectHandle page = target.getArrayItem(0);
        if (!page.isIndirect() || !pages_.count(page.getObjGen())) return std::nullopt;
        return remap(target, true);
    }

    // A damaged names tree only leaves the link as it was.
    QPDFObjectHandle named_dest(QPDFObjectHandle key) {
        try {
            QPDFObjectHandle root = in_.getRoot();
            if (key.isName()) {
                QPDFObjectHandle dests = root.getKey("/Dests");
                return dests.isDictionary() ? dests.getKey(key.getName()) : QPDFObjectHandle::newNull();
            }
            if (!names_) {
                QPDFObjectHandle names = root.getKey("/Names");
                QPDFObjectHandle tree = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
                if (!tree.isDictionary()) return QPDFObjectHandle::newNull();
                names_ = std::make_unique<QPDFNameTreeObjectHelper>(tree, in_, false);
            }
            QPDFObjectHandle found;
            if (names_->findObject(key.getUTF8Value(), found)) return found;
        } catch (const std::exception&) {
        }
        return QPDFObjectHandle::newNull();
    }

    // A direct copy with every reference pointed into the output (null when not carried).
    // Direct nesting is bounded by the parser, so recursion here stays shallow.
    // top: o is the object being copied itself, so its own indirectness does not count.
    QPDFObjectHandle remap(QPDFObjectHandle o, bool top, bool skip_length = false) {
        if (!top && o.isIndirect()) {
            auto it = map_.find(o.getObjGen());
            return it == map_.end() ? QPDFObjectHandle::newNull() : it->second;
        }
        if (o.isArray()) {
            std::vector<QPDFObjectHandle> items;
            items.reserve(static_cast<size_t>(o.getArrayNItems()));
            for (const auto& item : o.getArrayAsVector()) items.push_back(remap(item, false));
            return QPDFObjectHandle::newArray(items);
        }
        if (o.isDictionary()) {
            QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
            for (const auto& key : o.getKeys()) {
                if (skip_length && key == "/Length") continue;  // the writer supplies it
                d.replaceKey(key, remap(o.getKey(key), false));
            }
            return d;
        }
        return o.shallowCopy();
    }

    QPDF& out_;
    QPDF& in_;
    std::map<QPDFObjGen, QPDFObjectHandle> map_;
    std::set<QPDFObjGen> copied_;
    std::set<QPDFObjGen> pages_;
    std::unique_ptr<QPDFNameTreeObjectHelper> names_;
};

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

            PageCopier copier(out, in);
            for (const PagePlanItem& item : src.plan)
                if (item.source_page >= 1 && item.source_page <= ids.size())
                    copier.reserve_page(ids[item.source_page - 1]);
            std::map<QPDFObjGen, QPDFObjectHandle> copies;  // source page -> its first copy in the output
            for (const PagePlanItem& item : src.plan) {
                if (item.source_page < 1 || item.source_page > ids.size())
                    return LumadocError::invalid_page_range(
                        fmt::format("Page {} does not exist in source document", item.source_page));
                const QPDFObjGen og = ids[item.source_page - 1];
                QPDFObjectHandle used;
                auto seen = copies.find(og);
                if (seen == copies.end()) {
                    used = copier.copy_page(og);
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
            for (const auto& [og, first] : copies) copier.keep_named_links(og);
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

namespace {

// One chunk of a split: pages start..end of the source (1-based) with everything they reach.
Status build_chunk(QPDF& chunk, QPDF& in, const std::vector<QPDFObjGen>& ids, uint64_t start, uint64_t end) {
    chunk.setSuppressWarnings(true);
    chunk.emptyPDF();
    QPDFObjectHandle tree = chunk.getRoot().getKey("/Pages");
    PageCopier copier(chunk, in);
    for (uint64_t p = start; p <= end; ++p) {
        if (!in.getObject(ids[p - 1]).isDictionary())
            return LumadocError::pdf_invalid(fmt::format("page {} is not a dictionary", p));
        copier.reserve_page(ids[p - 1]);
    }
    std::vector<QPDFObjectHandle> kids;
    for (uint64_t p = start; p <= end; ++p) {
        QPDFObjectHandle copy = copier.copy_page(ids[p - 1]);
        copy.replaceKey("/Parent", tree);
        kids.push_back(copy);
    }
    for (uint64_t p = start; p <= end; ++p) copier.keep_named_links(ids[p - 1]);
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
    return Unit{};
}

// Copies the chunk's stream data out of the source, so that the chunk can be written on another
// thread, while the copies stay within the limit; false when the chunk still reads from the source.
bool detach_streams(QPDF& chunk, size_t limit) {
    size_t held = 0;
    for (QPDFObjectHandle o : chunk.getAllObjects()) {
        if (!o.isStream()) continue;
        // As the writer would take it: the data as stored, whatever the provider answers.
        Pl_Buffer raw("chunk stream");
        o.pipeStreamData(&raw, 0, qpdf_dl_none, false, false);
        std::shared_ptr<Buffer> data = raw.getBufferSharedPointer();
        held += data->getSize();
        if (held > limit) return false;
        QPDFObjectHandle dict = o.getDict();
        o.replaceStreamData(data, dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
    }
    return true;
}

constexpr size_t kDetachLimit = 4 << 20;

}  // namespace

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

        // Every chunk is written and read back first, then all are synchronised at once and renamed
        // in order. A failure keeps the chunks before it, in place, and leaves nothing of the rest.
        // The source is only ever read on this thread.
        security::PdfBatch batch = LMD_TRY(security::PdfBatch::open(out_dir));
        std::vector<std::string> paths;
        Status failure = Unit{};
        for (uint64_t start = 1; start <= n && failure;) {
            const uint64_t end = std::min<uint64_t>(start + chunk_size - 1, n);
            std::string path =
                join_path(out_dir, chunk_name(stem, static_cast<uint32_t>(start), static_cast<uint32_t>(end)));
            failure = pdf_guard([&]() -> Status {
                auto chunk = std::make_unique<QPDF>();
                LMD_TRY(build_chunk(*chunk, in, ids, start, end));
                // Small chunks are written on the batch's threads; a big one here, reading from the source.
                if (detach_streams(*chunk, kDetachLimit)) return batch.add(std::move(chunk), path, assembly_writer);
                return batch.add(*chunk, path, assembly_writer);
            });
            if (failure) paths.push_back(std::move(path));
            start = end + 1;
        }
        LMD_TRY(batch.commit());
        LMD_TRY(failure);
        uint64_t total_size = 0;
        for (std::string& path : paths) {
            total_size += LMD_TRY(file_size_of(path));
            path = path_text(path);
        }
        return OperationResult{paths.front(), paths, n, total_size,
                               fmt::format("Split {} page(s) into {} file(s)", n, paths.size())};
    });
}

}  // namespace lumadoc::pdf
