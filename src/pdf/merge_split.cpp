#include "pdf/merge_split.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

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

// Source object -> its output object. Object numbers are mostly small and dense: a vector indexed by
// number holds them in a fraction of a tree's memory; the rare others go to the tree.
class ObjectTable {
public:
    QPDFObjectHandle* find(QPDFObjGen og) {
        if (dense(og)) {
            const auto i = static_cast<size_t>(og.getObj());
            return i < by_number_.size() && by_number_[i].isInitialized() ? &by_number_[i] : nullptr;
        }
        auto it = others_.find(og);
        return it == others_.end() ? nullptr : &it->second;
    }
    void set(QPDFObjGen og, QPDFObjectHandle h) {
        if (!dense(og)) {
            others_[og] = std::move(h);
            return;
        }
        const auto i = static_cast<size_t>(og.getObj());
        if (i >= by_number_.size()) by_number_.resize(std::max(i + 1, by_number_.size() * 3 / 2));
        by_number_[i] = std::move(h);
    }

private:
    // A hostile number far out is not worth a vector that long.
    static bool dense(QPDFObjGen og) { return og.getGen() == 0 && og.getObj() > 0 && og.getObj() < (1 << 20); }

    std::vector<QPDFObjectHandle> by_number_;
    std::map<QPDFObjGen, QPDFObjectHandle> others_;
};

// Copies pages with everything they reach from a source into an output document. Our own instead
// of the library's copier, which recurses once per reference (a long chain of objects overflows the
// stack) and turns a link to a page copied later into null. Here the pages to be copied are reserved
// first, so links between them survive in any order; references to other pages, page-tree nodes and
// catalogs become null. Stream data is read from the source only when the output is written.
// When the output is the source itself, the pages and what they reach are kept where they are and
// only the references not carried are removed: the writer then writes just what the new page tree
// reaches, without a copy of every object.
class PageCopier {
public:
    PageCopier(QPDF& out, QPDF& in) : out_(out), in_(in), in_place_(&out == &in) {}

    void reserve_page(QPDFObjGen og) {
        if (!map_.find(og)) map_.set(og, in_place_ ? kept_page(og) : QPDFObjectHandle::newReserved(&out_));
        pages_.insert(og);
    }

    // The page must have been reserved. Each object is visited once: its references are given
    // their targets (new, or the null of a reference not carried) as it is copied, and the new
    // targets are queued to be filled in turn.
    QPDFObjectHandle copy_page(QPDFObjGen page) {
        QPDFObjectHandle target = *map_.find(page);
        QPDFObjectHandle o = in_.getObject(page);
        if (in_place_ && target.getObjGen() != page) return target;  // a stream kept as a page: null
        fill(o, target);
        drain();
        return target;
    }

    // An object of the source's catalog (the optional-content properties) with everything it
    // reaches; objects the copied pages reach already are shared, not copied again, so the pages'
    // references to optional-content groups lead to the groups it lists.
    QPDFObjectHandle copy_object(QPDFObjectHandle o) {
        QPDFObjectHandle copy;
        if (o.isIndirect()) {
            copy = target_of(o.getObjGen());
        } else if (in_place_) {
            prune(o, true);
            copy = o;
        } else {
            copy = remap(o, true);
        }
        drain();
        return copy;
    }

    // Named destinations live in the source's catalog, which is not carried: a link of the copied
    // page that names one is given the explicit destination instead, when its page was copied.
    void keep_named_links(QPDFObjGen src_page) {
        QPDFObjectHandle* copied = map_.find(src_page);
        if (!copied || !has_named_dests()) return;
        QPDFObjectHandle src_annots = in_.getObject(src_page).getKey("/Annots");
        QPDFObjectHandle new_annots = copied->getKey("/Annots");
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
    void drain() {
        while (!queue_.empty()) {
            auto [source, copy] = std::move(queue_.back());
            queue_.pop_back();
            fill(source, copy);
        }
    }

    // Whether the source's catalog names any destination at all; most documents do not.
    bool has_named_dests() {
        if (!named_dests_) {
            try {
                QPDFObjectHandle root = in_.getRoot();
                QPDFObjectHandle names = root.getKey("/Names");
                named_dests_ = root.getKey("/Dests").isDictionary() ||
                               (names.isDictionary() && names.getKey("/Dests").isDictionary());
            } catch (const std::exception&) {
                named_dests_ = false;
            }
        }
        return *named_dests_;
    }

    // A planned page that is a stream is not carried: a null object stands in its place, as in a copy.
    QPDFObjectHandle kept_page(QPDFObjGen og) {
        QPDFObjectHandle o = in_.getObject(og);
        return o.isStream() ? out_.makeIndirectObject(QPDFObjectHandle::newNull()) : o;
    }

    void fill(QPDFObjectHandle o, QPDFObjectHandle target) {
        if (in_place_) {
            prune(o, true, o.isStream());
            return;
        }
        if (o.isStream()) {
            if (!target.isStream()) {
                // Reserved as a page that turned out to be a stream: keep the reference valid.
                out_.replaceReserved(target, QPDFObjectHandle::newNull());
                return;
            }
            QPDFObjectHandle dict = remap(o.getDict(), true, true);
            target.replaceDict(dict);
            target.replaceStreamData(
                [o](Pipeline* p, bool suppress, bool retry) mutable {
                    return o.pipeStreamData(p, 0, qpdf_dl_none, suppress, retry);
                },
                dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        } else if (target.isStream()) {
            target.replaceDict(QPDFObjectHandle::newDictionary());  // cannot happen for parsed objects
        } else {
            out_.replaceReserved(target, remap(o, true));
        }
    }

    // The output object for a reference met while copying: the planned page or object already
    // given one, else a new one queued to be filled, else a direct null (other pages, page-tree
    // nodes and catalogs are not carried; the decision is kept).
    QPDFObjectHandle target_of(QPDFObjGen og) {
        if (QPDFObjectHandle* known = map_.find(og)) return *known;
        QPDFObjectHandle o = in_.getObject(og);
        QPDFObjectHandle target;
        if (has_type(o, "/Page") || has_type(o, "/Pages") || has_type(o, "/Catalog"))
            target = QPDFObjectHandle::newNull();
        else if (in_place_)
            target = o;
        else
            target = o.isStream() ? QPDFObjectHandle::newStream(&out_) : QPDFObjectHandle::newReserved(&out_);
        map_.set(og, target);
        if (!target.isNull()) queue_.emplace_back(std::move(o), target);
        return target;
    }

    std::optional<QPDFObjectHandle> explicit_dest(QPDFObjectHandle dest) {
        if (!dest.isName() && !dest.isString()) return std::nullopt;
        QPDFObjectHandle target = named_dest(dest);
        if (target.isDictionary()) target = target.getKey("/D");
        if (!target.isArray() || target.getArrayNItems() < 1) return std::nullopt;
        QPDFObjectHandle page = target.getArrayItem(0);
        if (!page.isIndirect() || !pages_.count(page.getObjGen())) return std::nullopt;
        // Only references already carried are used: a destination adds nothing new to the output.
        return remap_known(target);
    }

    // A damaged names tree only leaves the link as it was.
    QPDFObjectHandle named_dest(QPDFObjectHandle key) {
        try {
            QPDFObjectHandle root = in_.getRoot();
            if (key.isName()) {
                QPDFObjectHandle dests = root.getKey("/Dests");
                return dests.isDictionary() ? dests.getKey(key.getName()) : QPDFObjectHandle::newNull();
            }
            return name_tree_dest(key.getUTF8Value());
        } catch (const std::exception&) {
        }
        return QPDFObjectHandle::newNull();
    }

    // Names are looked up in the tree one at a time until that has cost about what reading the
    // whole tree into a map once does (a lookup in the tree of a large book costs about as much
    // as reading a few hundred of its entries): a split copies a page or two per document, a
    // merge every page, with thousands of links.
    static constexpr int kTreeLookupsBeforeMap = 512;

    QPDFObjectHandle name_tree_dest(const std::string& name) {
        if (!dest_map_ && ++tree_lookups_ > kTreeLookupsBeforeMap) {
            dest_map_ = std::make_unique<std::map<std::string, QPDFObjectHandle>>();
            QPDFObjectHandle tree = dests_tree();
            if (tree.isDictionary()) *dest_map_ = QPDFNameTreeObjectHelper(tree, in_, false).getAsMap();
        }
        if (dest_map_) {
            auto found = dest_map_->find(name);
            return found == dest_map_->end() ? QPDFObjectHandle::newNull() : found->second;
        }
        if (!dest_tree_) {
            QPDFObjectHandle tree = dests_tree();
            if (!tree.isDictionary()) return QPDFObjectHandle::newNull();
            dest_tree_ = std::make_unique<QPDFNameTreeObjectHelper>(tree, in_, false);
        }
        QPDFObjectHandle found;
        return dest_tree_->findObject(name, found) ? found : QPDFObjectHandle::newNull();
    }

    QPDFObjectHandle dests_tree() {
        QPDFObjectHandle names = in_.getRoot().getKey("/Names");
        return names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
    }

    // A direct copy with every reference pointed into the output. Direct nesting is bounded by
    // the parser, so recursion here stays shallow.
    // top: o is the object being copied itself, so its own indirectness does not count.
    QPDFObjectHandle remap(QPDFObjectHandle o, bool top, bool skip_length = false) {
        return remap_with(o, top, skip_length, [this](QPDFObjGen og) { return target_of(og); });
    }

    // As remap, where a reference not yet carried becomes null.
    QPDFObjectHandle remap_known(QPDFObjectHandle o) {
        return remap_with(o, true, false, [this](QPDFObjGen og) {
            QPDFObjectHandle* known = map_.find(og);
            return known ? *known : QPDFObjectHandle::newNull();
        });
    }

    // In place, the counterpart of remap: entries that a copy would leave out are removed, array
    // items that it would make null are made null, and the references kept are queued.
    void prune(QPDFObjectHandle o, bool top, bool stream = false) {
        if (!top && o.isIndirect()) return;
        if (stream) o = o.getDict();
        if (o.isArray()) {
            const int n = o.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle item = o.getArrayItem(i);
                if (item.isIndirect()) {
                    if (!target_of(item.getObjGen()).isIndirect()) o.setArrayItem(i, QPDFObjectHandle::newNull());
                } else if (item.isArray() || item.isDictionary()) {
                    prune(item, false);
                }
            }
        } else if (o.isDictionary()) {
            for (auto& [key, value] : o.getDictAsMap()) {
                if ((stream && key == "/Length") || value.isNull() ||
                    (value.isIndirect() && !target_of(value.getObjGen()).isIndirect()))
                    o.removeKey(key);
                else if (!value.isIndirect() && (value.isArray() || value.isDictionary()))
                    prune(value, false);
            }
        }
    }

    template <class Target>
    QPDFObjectHandle remap_with(QPDFObjectHandle o, bool top, bool skip_length, const Target& target) {
        if (!top && o.isIndirect()) return target(o.getObjGen());
        if (o.isArray()) {
            std::vector<QPDFObjectHandle> items = o.getArrayAsVector();
            for (auto& item : items) item = remap_with(item, false, false, target);
            return QPDFObjectHandle::newArray(items);
        }
        if (o.isDictionary()) {
            std::map<std::string, QPDFObjectHandle> items = o.getDictAsMap();
            for (auto it = items.begin(); it != items.end();) {
                // A null value, or a reference to nothing, is no entry at all.
                if ((skip_length && it->first == "/Length") || it->second.isNull()) {  // the writer supplies Length
                    it = items.erase(it);
                    continue;
                }
                it->second = remap_with(it->second, false, false, target);
                it = it->second.isNull() ? items.erase(it) : std::next(it);
            }
            return QPDFObjectHandle::newDictionary(items);
        }
        return o.shallowCopy();
    }

    QPDF& out_;
    QPDF& in_;
    const bool in_place_;
    std::optional<bool> named_dests_;
    ObjectTable map_;
    std::set<QPDFObjGen> pages_;
    std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> queue_;  // (source, its copy) to fill
    int tree_lookups_ = 0;
    std::unique_ptr<QPDFNameTreeObjectHelper> dest_tree_;
    std::unique_ptr<std::map<std::string, QPDFObjectHandle>> dest_map_;
};

// ---- optional content: layers that are off by default stay off --------------------------------

QPDFObjectHandle oc_properties(QPDF& doc) {
    QPDFObjectHandle props = doc.getRoot().getKey("/OCProperties");
    return props.isDictionary() ? props : QPDFObjectHandle::newNull();
}

std::vector<QPDFObjectHandle> items_of(QPDFObjectHandle array) {
    return array.isArray() ? array.getArrayAsVector() : std::vector<QPDFObjectHandle>{};
}

bool base_state_off(QPDFObjectHandle config) {
    return config.isDictionary() && config.getKey("/BaseState").isNameAndEquals("/OFF");
}

// The groups that a document's default configuration hides: its OFF list, or, when its base
// state is OFF, every group that its ON list leaves out.
std::vector<QPDFObjectHandle> hidden_groups(QPDFObjectHandle props) {
    QPDFObjectHandle d = props.getKey("/D");
    if (!base_state_off(d)) return d.isDictionary() ? items_of(d.getKey("/OFF")) : std::vector<QPDFObjectHandle>{};
    std::set<QPDFObjGen> on;
    for (QPDFObjectHandle& g : items_of(d.getKey("/ON")))
        if (g.isIndirect()) on.insert(g.getObjGen());
    std::vector<QPDFObjectHandle> hidden;
    for (QPDFObjectHandle& g : items_of(props.getKey("/OCGs")))
        if (!g.isIndirect() || !on.contains(g.getObjGen())) hidden.push_back(g);
    return hidden;
}

// Sets key to the items of the same key in each dictionary, one after the other; a key that no
// dictionary has stays away.
void set_joined(QPDFObjectHandle into, const char* key, const std::vector<QPDFObjectHandle>& dicts) {
    std::vector<QPDFObjectHandle> joined;
    bool any = false;
    for (QPDFObjectHandle d : dicts) {
        QPDFObjectHandle a = d.isDictionary() ? d.getKey(key) : QPDFObjectHandle::newNull();
        any = any || a.isArray();
        for (QPDFObjectHandle& item : items_of(a)) joined.push_back(item);
    }
    if (any) into.replaceKey(key, QPDFObjectHandle::newArray(joined));
    else into.removeKey(key);
}

// The output's optional-content properties from those of its sources, already in the output: one
// source's as they stand; several joined (groups, the default configuration's lists and order).
// Where the sources' base states differ, the base state is ON and every group that its own source
// hides is listed OFF. The other configurations of several sources are not carried.
QPDFObjectHandle joined_oc_properties(const std::vector<QPDFObjectHandle>& sources) {
    if (sources.size() == 1) return sources.front();
    std::vector<QPDFObjectHandle> configs;
    size_t off = 0;
    for (QPDFObjectHandle p : sources) {
        configs.push_back(p.getKey("/D"));
        off += base_state_off(configs.back()) ? 1 : 0;
    }
    QPDFObjectHandle d =
        configs.front().isDictionary() ? configs.front().shallowCopy() : QPDFObjectHandle::newDictionary();
    for (const char* key : {"/ON", "/OFF", "/Order", "/RBGroups", "/Locked", "/AS"}) set_joined(d, key, configs);
    if (off != 0 && off != sources.size()) {
        std::vector<QPDFObjectHandle> hidden;
        for (QPDFObjectHandle p : sources)
            for (QPDFObjectHandle& g : hidden_groups(p)) hidden.push_back(g);
        d.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
        d.replaceKey("/OFF", QPDFObjectHandle::newArray(hidden));
    }
    QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
    set_joined(props, "/OCGs", sources);
    props.replaceKey("/D", d);
    return props;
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

// Whether the plan keeps at least half of the source's pages. The writer reads every object of the
// document it writes (it looks for dangling references), so writing a source in place costs a
// reading of all of it: cheaper than copying when most of it is kept, dearer for a few pages.
bool keeps_most_pages(PageSource& src) {
    const size_t n = src.doc->getAllPages().size();
    std::vector<bool> kept(n + 1, false);
    size_t distinct = 0;
    for (const PagePlanItem& item : src.plan)
        if (item.source_page >= 1 && item.source_page <= n && !kept[item.source_page]) {
            kept[item.source_page] = true;
            ++distinct;
        }
    return distinct * 2 >= n;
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
        // When the first source that contributes pages keeps most of its pages, it becomes the
        // output document: its objects stay in place and those of the others are copied into it.
        auto base = std::find_if(sources.begin(), sources.end(), [](const PageSource& s) { return !s.plan.empty(); });
        if (base == sources.end()) return LumadocError::invalid_argument("Resulting PDF would have zero pages");
        std::unique_ptr<QPDF> fresh;
        if (!keeps_most_pages(*base)) {
            fresh = std::make_unique<QPDF>();
            fresh->setSuppressWarnings(true);
            fresh->emptyPDF();
        }
        QPDF& out = fresh ? *fresh : base->doc.qpdf();
        QPDFObjectHandle tree = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Kids [] /Count 0 >>"));
        QPDFObjectHandle catalog = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Catalog >>"));
        catalog.replaceKey("/Pages", tree);
        std::vector<QPDFObjectHandle> kids;
        std::vector<QPDFObjectHandle> oc;  // each source's optional-content properties, in the output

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
            if (QPDFObjectHandle props = oc_properties(in); props.isDictionary())
                oc.push_back(copier.copy_object(props));
        }

        if (kids.empty()) return LumadocError::invalid_argument("Resulting PDF would have zero pages");
        const auto count = static_cast<uint32_t>(kids.size());
        tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
        if (!oc.empty()) catalog.replaceKey("/OCProperties", joined_oc_properties(oc));
        // The trailer of a new document: the source's Info, identifier and the like do not carry.
        QPDFObjectHandle trailer = out.getTrailer();
        for (const std::string& key : trailer.getKeys())
            if (key != "/Size") trailer.removeKey(key);
        trailer.replaceKey("/Root", catalog);
        // The library's page list still names the source's pages; the writer's read-back compares with it.
        out.updateAllPagesCache();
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
    if (QPDFObjectHandle props = oc_properties(in); props.isDictionary())
        chunk.getRoot().replaceKey("/OCProperties", copier.copy_object(props));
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
        auto chunk_path = [&](uint64_t start) {
            const uint64_t end = std::min<uint64_t>(start + chunk_size - 1, n);
            return join_path(out_dir, chunk_name(stem, static_cast<uint32_t>(start), static_cast<uint32_t>(end)));
        };
        // Every chunk name is checked before anything is written.
        for (uint64_t start = 1; start <= n; start += chunk_size)
            LMD_TRY(security::check_output_target(chunk_path(start)));

        // Every chunk is written and read back first, then all are synchronised at once and renamed
        // in order. A failure keeps the chunks before it, in place, and leaves nothing of the rest.
        // The source is only ever read on this thread.
        security::PdfBatch batch = LMD_TRY(security::PdfBatch::open(out_dir));
        std::vector<std::string> paths;
        Status failure = Unit{};
        for (uint64_t start = 1; start <= n && failure;) {
            const uint64_t end = std::min<uint64_t>(start + chunk_size - 1, n);
            std::string path = chunk_path(start);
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
