#include "pdf/redact_walk.hpp"

#include <set>
#include <unordered_set>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/inspect.hpp"

namespace lumadoc::pdf {

QPDFObjectHandle Slot::get() const { return key.empty() ? holder.getArrayItem(index) : holder.getKey(key); }

void Slot::set(QPDFObjectHandle value) const {
    if (key.empty()) holder.setArrayItem(index, value);
    else holder.replaceKey(key, value);
}

namespace {

// What a container is, for the places and roles of what it holds.
enum class Scope { Generic, Trailer, Catalog, NameDict, Page, Annots, CharProcs, Files, Resources, Appearance };

struct Item {
    QPDFObjectHandle obj;
    Slot at;
    Place place;
    Scope scope = Scope::Generic;         // the container's own
    std::string key;                      // the key that led here (an array passes on its own)
    Scope parent_scope = Scope::Generic;  // the scope of the dictionary holding that key
    bool page_entry = false;
};

uint64_t id_of(QPDFObjGen og) { return (uint64_t(uint32_t(og.getObj())) << 32) | uint32_t(og.getGen()); }

bool name_is(QPDFObjectHandle dict, const char* key, const char* name) {
    return dict.isDictionary() && dict.getKey(key).isNameAndEquals(name);
}

std::string file_name(QPDFObjectHandle spec) {
    for (const char* key : {"/UF", "/F"}) {
        QPDFObjectHandle v = spec.getKey(key);
        if (v.isString()) return decode_pdf_string_cow(v.getStringValue());
    }
    return {};
}

// An ICC profile: an output intent's, or the stream of an [/ICCBased stream] colour space. Its
// text is the profile maker's.
bool is_colour_profile(const Item& it) {
    if (it.key == "/DestOutputProfile") return true;
    QPDFObjectHandle holder = it.at.holder;
    return it.at.key.empty() && it.at.index == 1 && holder.isArray() &&
           holder.getArrayItem(0).isNameAndEquals("/ICCBased");
}

StreamRole role_of(const Item& it) {
    QPDFObjectHandle dict = QPDFObjectHandle(it.obj).getDict();
    const std::string& key = it.key;
    if (key == "/Metadata") return StreamRole::Metadata;
    if (it.parent_scope == Scope::Files || name_is(dict, "/Type", "/EmbeddedFile")) return StreamRole::EmbeddedFile;
    if (it.parent_scope == Scope::Page && key == "/Contents") return StreamRole::PageContent;
    if (it.parent_scope == Scope::CharProcs || name_is(dict, "/Subtype", "/Form") || dict.hasKey("/PatternType"))
        return StreamRole::Content;
    if (name_is(dict, "/Subtype", "/Image") || key == "/Thumb") return StreamRole::Image;
    for (const char* font : {"/FontFile", "/FontFile2", "/FontFile3", "/CIDSet", "/CIDToGIDMap", "/ToUnicode"})
        if (key == font) return StreamRole::FontData;
    if (name_is(dict, "/Type", "/CMap")) return StreamRole::FontData;
    if (dict.hasKey("/FunctionType") || dict.hasKey("/ShadingType") || is_colour_profile(it))
        return StreamRole::Image;
    if (key == "/JS" || key == "/RC" || key == "/Contents") return StreamRole::Text;
    return StreamRole::Other;
}

Scope scope_under(Scope scope, const std::string& key) {
    if (scope == Scope::Trailer && key == "/Root") return Scope::Catalog;
    if (scope == Scope::Catalog && key == "/Names") return Scope::NameDict;
    if (scope == Scope::Page && key == "/Annots") return Scope::Annots;
    if (key == "/CharProcs") return Scope::CharProcs;
    if (key == "/EF") return Scope::Files;
    if (key == "/Resources") return Scope::Resources;
    if (key == "/AP") return Scope::Appearance;
    return Scope::Generic;
}

// Dictionaries whose keys an author (or the authoring program) names.
bool keys_are_chosen(const Item& it) {
    static const std::set<std::string> resources{"/Font",    "/XObject", "/ExtGState", "/ColorSpace",
                                                 "/Pattern", "/Shading", "/Properties"};
    if (!QPDFObjectHandle(it.obj).isDictionary()) return false;  // a stream's own dictionary is the format's
    switch (it.parent_scope) {
        case Scope::Trailer: return it.key == "/Info";
        case Scope::Catalog: return it.key == "/Dests";
        case Scope::Resources: return resources.contains(it.key);
        case Scope::Appearance: return it.key == "/N" || it.key == "/D" || it.key == "/R";
        default: return it.key == "/RoleMap" || it.key == "/ClassMap";
    }
}

// The format's own words among those keys and values: the document information's standard
// entries and a box's off state.
bool is_format_word(const std::string& name) {
    static const std::set<std::string> words{"/Title",   "/Author",       "/Subject", "/Keywords", "/Creator",
                                             "/Producer", "/CreationDate", "/ModDate", "/Trapped",  "/Off"};
    return words.contains(name);
}

// Names given as values that an author chooses: appearance states, field values, named destinations.
bool name_is_chosen(const Slot& at) {
    if (at.key != "/AS" && at.key != "/V" && at.key != "/D" && at.key != "/Dest") return false;
    return !is_format_word(at.get().getName());
}

Place place_under(const Item& parent, const std::string& key, QPDFObjectHandle holder) {
    const Place& p = parent.place;
    auto at = [&](PlaceKind kind) { return Place{kind, p.page, {}}; };
    switch (parent.scope) {
        case Scope::Trailer:
            return key == "/Info" ? at(PlaceKind::Info) : p;
        case Scope::Catalog:
            if (key == "/Outlines") return at(PlaceKind::Bookmarks);
            if (key == "/Dests") return at(PlaceKind::NamedDests);
            if (key == "/AcroForm") return at(PlaceKind::FormField);
            if (key == "/StructTreeRoot") return at(PlaceKind::Structure);
            if (key == "/PageLabels") return at(PlaceKind::PageLabels);
            break;
        case Scope::NameDict:
            if (key == "/Dests") return at(PlaceKind::NamedDests);
            if (key == "/JavaScript") return at(PlaceKind::JavaScript);
            if (key == "/EmbeddedFiles") return at(PlaceKind::Attachment);
            break;
        case Scope::Page:
            if (key == "/Annots") return at(PlaceKind::Annotation);
            break;
        default:
            break;
    }
    if (key == "/Metadata") return at(PlaceKind::Metadata);
    if (key == "/EF") return Place{PlaceKind::Attachment, p.page, file_name(holder)};
    if (key == "/URI" && p.kind == PlaceKind::Annotation) return at(PlaceKind::LinkTarget);
    return p;
}

class Walker {
public:
    Walker(QPDF& q, ObjectVisitor& visitor) : q_(q), visitor_(visitor) {}

    void run(const std::vector<bool>& selected) {
        auto pages = QPDFPageDocumentHelper(q_).getAllPages();
        for (auto& page : pages) pages_.insert(id_of(page.getObjectHandle().getObjGen()));
        leave_out_unselected(pages, selected);
        QPDFObjectHandle trailer = q_.getTrailer();
        Item top;
        top.obj = trailer;
        top.scope = Scope::Trailer;
        if (trailer.hasKey("/Info")) visit_key(trailer, "/Info", top);
        for (size_t i = 0; i < pages.size(); ++i) {
            if (i >= selected.size() || !selected[i]) continue;
            Item page;
            page.obj = pages[i].getObjectHandle();
            page.place = {PlaceKind::PageObjects, uint32_t(i + 1), {}};
            page.scope = Scope::Page;
            page.page_entry = true;
            todo_.push_back(std::move(page));
            drain();
        }
        if (trailer.hasKey("/Root")) visit_key(trailer, "/Root", top);
        for (const std::string& key : trailer.getKeys()) {
            static const std::set<std::string> done{"/Info", "/Root", "/ID", "/Encrypt", "/Size", "/Prev", "/XRefStm"};
            if (!done.contains(key)) visit_key(trailer, key, top);
        }
    }

private:
    // An annotation shared with a selected page is that page's.
    void leave_out_unselected(std::vector<QPDFPageObjectHelper>& pages, const std::vector<bool>& selected) {
        std::unordered_set<uint64_t> kept;
        auto annots_of = [&](size_t i, auto each) {
            QPDFObjectHandle annots = pages[i].getObjectHandle().getKey("/Annots");
            if (annots.isIndirect()) each(annots);
            if (annots.isArray())
                for (QPDFObjectHandle a : annots.aitems())
                    if (a.isIndirect()) each(a);
        };
        for (size_t i = 0; i < pages.size(); ++i)
            if (i < selected.size() && selected[i]) annots_of(i, [&](QPDFObjectHandle a) { kept.insert(id_of(a.getObjGen())); });
        for (size_t i = 0; i < pages.size(); ++i)
            if (i >= selected.size() || !selected[i])
                annots_of(i, [&](QPDFObjectHandle a) {
                    if (!kept.contains(id_of(a.getObjGen()))) seen_.insert(id_of(a.getObjGen()));
                });
    }

    void visit_key(QPDFObjectHandle dict, const std::string& key, const Item& parent) {
        child(dict.getKey(key), Slot{dict, key, 0}, place_under(parent, key, dict), scope_under(parent.scope, key), key,
              parent.scope);
        drain();
    }

    void drain() {
        while (!todo_.empty()) {
            Item it = std::move(todo_.back());
            todo_.pop_back();
            enter(it);
        }
    }

    void enter(const Item& it) {
        QPDFObjectHandle o = it.obj;
        if (o.isIndirect()) {
            const uint64_t id = id_of(o.getObjGen());
            if (!it.page_entry && pages_.contains(id)) return;  // pages are entered from the page list only
            if (!seen_.insert(id).second) return;
        }
        if (o.isStream()) {
            visitor_.stream(o, role_of(it), it.at, it.place);
            if (o.isStream()) dict_children(o.getDict(), it);  // unless the visitor removed it
        } else if (o.isDictionary()) {
            dict_children(o, it);
        } else if (o.isArray()) {
            array_children(o, it);
        }
    }

    void dict_children(QPDFObjectHandle d, const Item& parent) {
        const bool chosen = keys_are_chosen(parent);
        for (const std::string& key : d.getKeys()) {
            if (chosen && !is_format_word(key)) visitor_.key(key, parent.place);
            // A font's character collection ("Adobe", "GB1") names the glyphs its codes select:
            // not text, and rewriting it would change what the font draws.
            if (key == "/CIDSystemInfo") continue;
            child(d.getKey(key), Slot{d, key, 0}, place_under(parent, key, d), scope_under(parent.scope, key), key,
                  parent.scope);
        }
    }

    void array_children(QPDFObjectHandle a, const Item& parent) {
        const int n = a.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle v = a.getArrayItem(i);
            Place place = parent.place;
            if (parent.scope == Scope::Annots && name_is(v, "/Subtype", "/Widget")) place.kind = PlaceKind::FormField;
            child(v, Slot{a, {}, i}, std::move(place), Scope::Generic, parent.key, parent.parent_scope);
        }
    }

    void child(QPDFObjectHandle v, Slot at, Place place, Scope scope, const std::string& key, Scope parent_scope) {
        if (v.isString()) visitor_.string(at, place);
        else if (v.isName() && name_is_chosen(at)) visitor_.name(at, place);
        else if (v.isArray() || v.isDictionary() || v.isStream())
            todo_.push_back({v, std::move(at), std::move(place), scope, key, parent_scope});
    }

    QPDF& q_;
    ObjectVisitor& visitor_;
    std::unordered_set<uint64_t> pages_, seen_;
    std::vector<Item> todo_;
};

}  // namespace

void walk_document(QPDF& q, const std::vector<bool>& selected, ObjectVisitor& visitor) {
    Walker(q, visitor).run(selected);
}

std::optional<std::string> stream_bytes(QPDFObjectHandle stream) {
    try {
        std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<QPDFObjectHandle> name_tree_leaves(QPDFObjectHandle root) {
    std::vector<QPDFObjectHandle> out;
    std::unordered_set<uint64_t> seen;
    std::vector<std::pair<QPDFObjectHandle, int>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (!node.isDictionary() || depth > 64 || (node.isIndirect() && !seen.insert(id_of(node.getObjGen())).second))
            continue;
        if (node.getKey("/Names").isArray()) out.push_back(node);
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray())
            for (QPDFObjectHandle kid : kids.aitems()) todo.emplace_back(kid, depth + 1);
    }
    return out;
}

}  // namespace lumadoc::pdf
