#include "pdf/redact/walk.hpp"

#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/inspect.hpp"

namespace lumadoc::pdf {

QPDFObjectHandle Slot::get() const { return key.empty() ? holder.getArrayItem(index) : holder.getKey(key); }

void Slot::set(QPDFObjectHandle value) const {
    if (key.empty()) holder.setArrayItem(index, value);
    else holder.replaceKey(key, value);
}

std::string place_text(const Place& place) {
    switch (place.kind) {
        case PlaceKind::PageObjects: return "in page objects";
        case PlaceKind::LinkTarget: return "in link targets";
        case PlaceKind::Annotation: return "in annotations";
        case PlaceKind::FormField: return "in form fields";
        case PlaceKind::Info: return "in the document information";
        case PlaceKind::Bookmarks: return "in bookmarks";
        case PlaceKind::Metadata: return "in the XMP metadata";
        case PlaceKind::NamedDests: return "in named destinations";
        case PlaceKind::Structure: return "in the structure tree";
        case PlaceKind::PageLabels: return "in page labels";
        case PlaceKind::JavaScript: return "in document JavaScript";
        case PlaceKind::Attachment:
            return place.label.empty() ? "in attachments" : fmt::format("in the attachment \"{}\"", place.label);
        case PlaceKind::Other: break;
    }
    return place.label.empty() ? "elsewhere in the document" : fmt::format("elsewhere in the document ({})", place.label);
}

bool rename_key(const Slot& at, const std::string& new_key) {
    if (new_key == at.key) return true;
    if (at.holder.hasKey(new_key)) return false;
    QPDFObjectHandle value = at.holder.getKey(at.key);
    at.holder.removeKey(at.key);
    at.holder.replaceKey(new_key, value);
    return true;
}

bool is_dest_reference(const Slot& at) {
    if (at.key == "/Dest") return true;
    return at.key == "/D" && at.holder.isDictionary() && at.holder.getKey("/S").isNameAndEquals("/GoTo");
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

// The format's own words among those keys and values: the document information's standard entries
// and values, a box's off state, the standard structure types (a role map may name them too).
bool is_format_word(const std::string& name) {
    static const std::set<std::string> words{
        "/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/Producer", "/CreationDate", "/ModDate",
        "/Trapped", "/True", "/False", "/Unknown", "/Off",
        // structure types
        "/Document", "/DocumentFragment", "/Part", "/Art", "/Sect", "/Div", "/Aside", "/BlockQuote", "/Caption",
        "/TOC", "/TOCI", "/Index", "/NonStruct", "/Private", "/P", "/H", "/H1", "/H2", "/H3", "/H4", "/H5", "/H6",
        "/L", "/LI", "/Lbl", "/LBody", "/Table", "/TR", "/TH", "/TD", "/THead", "/TBody", "/TFoot", "/Span",
        "/Quote", "/Note", "/FENote", "/Reference", "/BibEntry", "/Code", "/Link", "/Annot", "/Ruby", "/RB", "/RT",
        "/RP", "/Warichu", "/WT", "/WP", "/Figure", "/Formula", "/Form", "/Sub", "/Em", "/Strong", "/Artifact"};
    return words.contains(name);
}

bool is_struct_elem(QPDFObjectHandle dict) {
    if (!dict.isDictionary()) return false;
    if (dict.hasKey("/Type")) return name_is(dict, "/Type", "/StructElem");
    // Its parent is a dictionary (a page label's /P is a prefix, its /S a numbering style).
    return dict.getKey("/P").isDictionary() && dict.hasKey("/S") && !dict.hasKey("/Subtype");
}

// Names given as values that an author chooses: appearance states, field values, named destinations,
// an element's structure type and class. `dict` holds `key`.
bool name_is_chosen(const std::string& name, const std::string& key, QPDFObjectHandle dict) {
    if (is_format_word(name)) return false;
    if (key == "/AS" || key == "/V" || key == "/DV" || key == "/D" || key == "/Dest") return true;
    return (key == "/S" || key == "/C") && is_struct_elem(dict);
}

Place place_under(const Item& parent, const std::string& key, QPDFObjectHandle holder) {
    const Place& p = parent.place;
    auto at = [&](PlaceKind kind, std::string label = {}) { return Place{kind, p.page, std::move(label), p.left_out}; };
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
    if (key == "/EF") return at(PlaceKind::Attachment, file_name(holder));
    if (key == "/URI" && p.kind == PlaceKind::Annotation) return at(PlaceKind::LinkTarget);
    return p;
}

class Walker {
public:
    Walker(QPDF& q, ObjectVisitor& visitor) : q_(q), visitor_(visitor) {}

    void run(const std::vector<bool>& selected) {
        auto pages = QPDFPageDocumentHelper(q_).getAllPages();
        for (auto& page : pages) pages_.insert(id_of(page.getObjectHandle().getObjGen()));
        auto is_selected = [&](size_t i) { return i < selected.size() && selected[i]; };
        hold_back_left_out(pages, is_selected);
        QPDFObjectHandle trailer = q_.getTrailer();
        Item top;
        top.obj = trailer;
        top.scope = Scope::Trailer;
        if (trailer.hasKey("/Info")) visit_key(trailer, "/Info", top);
        for (size_t i = 0; i < pages.size(); ++i)
            if (is_selected(i)) enter_page(pages[i], i, false);
        if (trailer.hasKey("/Root")) visit_key(trailer, "/Root", top);
        for (const std::string& key : trailer.getKeys()) {
            static const std::set<std::string> done{"/Info", "/Root", "/ID", "/Encrypt", "/Size", "/Prev", "/XRefStm"};
            if (!done.contains(key)) visit_key(trailer, key, top);
        }
        for (size_t i = 0; i < pages.size(); ++i)
            if (!is_selected(i)) enter_page(pages[i], i, true);
    }

private:
    void enter_page(QPDFPageObjectHelper& page, size_t index, bool left_out) {
        Item it;
        it.obj = page.getObjectHandle();
        it.place = {PlaceKind::PageObjects, uint32_t(index + 1), {}, left_out};
        it.scope = Scope::Page;
        it.page_entry = true;
        todo_.push_back(std::move(it));
        drain();
    }

    // The annotations of the pages left out wait for their own pages; one shared with a selected
    // page is that page's.
    template <class Selected>
    void hold_back_left_out(std::vector<QPDFPageObjectHelper>& pages, Selected is_selected) {
        std::unordered_set<uint64_t> kept;
        auto annots_of = [&](size_t i, auto each) {
            QPDFObjectHandle annots = pages[i].getObjectHandle().getKey("/Annots");
            if (annots.isIndirect()) each(annots);
            if (annots.isArray())
                for (QPDFObjectHandle a : annots.aitems())
                    if (a.isIndirect()) each(a);
        };
        for (size_t i = 0; i < pages.size(); ++i)
            if (is_selected(i)) annots_of(i, [&](QPDFObjectHandle a) { kept.insert(id_of(a.getObjGen())); });
        for (size_t i = 0; i < pages.size(); ++i)
            if (!is_selected(i))
                annots_of(i, [&](QPDFObjectHandle a) {
                    if (!kept.contains(id_of(a.getObjGen()))) held_back_.insert(id_of(a.getObjGen()));
                });
    }

    void visit_key(QPDFObjectHandle dict, const std::string& key, const Item& parent) {
        child(dict.getKey(key), Slot{dict, key, 0}, place_under(parent, key, dict), scope_under(parent.scope, key), key,
              parent.scope, false);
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
            if (!it.place.left_out && held_back_.contains(id)) return;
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
        const bool resources = parent.parent_scope == Scope::Resources;
        if (chosen)
            for (const std::string& key : d.getKeys())
                if (!is_format_word(key)) visitor_.key(Slot{d, key, 0}, parent.place, resources);
        // What refers to a destination on a page left out hangs from its annotations and actions.
        static const std::set<std::string> left_out_keys{"/Annots", "/AA"};
        const bool only_references = parent.page_entry && parent.place.left_out;
        for (const std::string& key : d.getKeys()) {  // afresh: the visitor may have renamed some
            if (only_references && !left_out_keys.contains(key)) continue;
            // A font's character collection ("Adobe", "GB1") names the glyphs its codes select:
            // not text, and rewriting it would change what the font draws.
            if (key == "/CIDSystemInfo") continue;
            child(d.getKey(key), Slot{d, key, 0}, place_under(parent, key, d), scope_under(parent.scope, key), key,
                  parent.scope, chosen && !resources);
        }
    }

    void array_children(QPDFObjectHandle a, const Item& parent) {
        const int n = a.getArrayNItems();
        // The classes of a structure element, each a name.
        const bool classes = parent.key == "/C" && is_struct_elem(parent.at.holder);
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle v = a.getArrayItem(i);
            Place place = parent.place;
            if (parent.scope == Scope::Annots && name_is(v, "/Subtype", "/Widget")) place.kind = PlaceKind::FormField;
            child(v, Slot{a, {}, i}, std::move(place), Scope::Generic, parent.key, parent.parent_scope, classes);
        }
    }

    // `chosen_names`: a name here is one an author chose whatever its key (a value of a role map,
    // an item of a class list).
    void child(QPDFObjectHandle v, Slot at, Place place, Scope scope, const std::string& key, Scope parent_scope,
               bool chosen_names) {
        if (v.isString()) visitor_.string(at, place);
        else if (v.isName()) {
            if (chosen_names ? !is_format_word(v.getName()) : name_is_chosen(v.getName(), at.key, at.holder))
                visitor_.name(at, place);
        } else if (v.isArray() || v.isDictionary() || v.isStream())
            todo_.push_back({v, std::move(at), std::move(place), scope, key, parent_scope});
    }

    QPDF& q_;
    ObjectVisitor& visitor_;
    std::unordered_set<uint64_t> pages_, seen_, held_back_;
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
