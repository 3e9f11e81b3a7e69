#include "pdf/redact/document.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "pdf/inspect.hpp"
#include "pdf/redact/refusal.hpp"
#include "pdf/redact/uri.hpp"
#include "pdf/redact/walk.hpp"
#include "pdf/transform.hpp"

namespace lumadoc::pdf {

namespace {

struct Rules {
    const std::vector<RedactRule>& rules;
    std::string_view replacement;

    std::optional<std::string> string(std::string_view bytes, RedactHits& hits, const FontCodec* codec = nullptr) const {
        return redact_string_bytes(bytes, rules, replacement, hits, codec);
    }
    // A name's text after the rules, with its slash; nothing when no rule matched.
    std::optional<std::string> name(std::string_view name, RedactHits& hits) const {
        RedactOutcome out = apply_redact_rules(name.substr(1), rules, replacement, hits);
        if (out.replaced == 0) return std::nullopt;
        return "/" + out.text;
    }
    bool holds_match(std::string_view bytes) const {
        return remaining_matches(decode_pdf_string_cow(bytes), rules, replacement) > 0;
    }
};

// ---- keys that something refers to by their text ------------------------------------------------

// Keys that must stay distinct after the rewrite, and the place they are named by in a refusal.
struct KeyGroup {
    std::string what;
    std::vector<std::string> keys;
    bool names = false;  // PDF names, else string bytes
};

std::string rewritten(const KeyGroup& g, const std::string& key, const Rules& r) {
    RedactHits scratch;
    auto out = g.names ? r.name(key, scratch) : r.string(key, scratch);
    return out ? *out : key;
}

bool clashes(const KeyGroup& g, const Rules& r) {
    const std::set<std::string> before(g.keys.begin(), g.keys.end());
    std::set<std::string> after;
    for (const std::string& k : before) after.insert(rewritten(g, k, r));
    return after.size() < before.size();
}

bool changes(const KeyGroup& g, const Rules& r) {
    return std::any_of(g.keys.begin(), g.keys.end(), [&](const std::string& k) { return rewritten(g, k, r) != k; });
}

std::vector<std::string> tree_keys(QPDFObjectHandle root) {
    std::vector<std::string> keys;
    for (QPDFObjectHandle leaf : name_tree_leaves(root)) {
        QPDFObjectHandle names = leaf.getKey("/Names");
        for (int i = 0; i + 1 < names.getArrayNItems(); i += 2)
            if (names.getArrayItem(i).isString()) keys.push_back(names.getArrayItem(i).getStringValue());
    }
    return keys;
}

struct NameTree {
    QPDFObjectHandle root;
    KeyGroup group;
};

// The name trees whose keys the document looks up: those of the catalog's name dictionary and
// the structure tree's identifiers.
std::vector<NameTree> name_trees(QPDF& q) {
    static const std::map<std::string, std::string> known{
        {"/Dests", "named destinations"}, {"/EmbeddedFiles", "attachments"}, {"/JavaScript", "document JavaScript"}};
    std::vector<NameTree> out;
    QPDFObjectHandle names = q.getRoot().getKey("/Names");
    if (names.isDictionary())
        for (const std::string& key : names.getKeys()) {
            QPDFObjectHandle root = names.getKey(key);
            if (!root.isDictionary()) continue;
            auto it = known.find(key);
            out.push_back({root, {it != known.end() ? it->second : "the name tree " + key.substr(1), tree_keys(root)}});
        }
    QPDFObjectHandle structure = q.getRoot().getKey("/StructTreeRoot");
    QPDFObjectHandle ids = structure.isDictionary() ? structure.getKey("/IDTree") : QPDFObjectHandle::newNull();
    if (ids.isDictionary()) out.push_back({ids, {"the structure tree", tree_keys(ids)}});
    return out;
}

// Field names must stay distinct among siblings: a field's full name is its parents' names and its own.
void field_groups(QPDFObjectHandle fields, int depth, std::set<QPDFObjGen>& seen, std::vector<KeyGroup>& out) {
    if (!fields.isArray() || depth > 32) return;
    KeyGroup g{"form fields", {}};
    for (QPDFObjectHandle f : fields.aitems()) {
        if (!f.isDictionary() || (f.isIndirect() && !seen.insert(f.getObjGen()).second)) continue;
        if (f.getKey("/T").isString()) g.keys.push_back(f.getKey("/T").getStringValue());
        field_groups(f.getKey("/Kids"), depth + 1, seen, out);
    }
    out.push_back(std::move(g));
}

KeyGroup dest_names(QPDF& q) {
    KeyGroup g{"named destinations", {}, true};
    QPDFObjectHandle dests = q.getRoot().getKey("/Dests");
    if (dests.isDictionary())
        for (const std::string& key : dests.getKeys()) g.keys.push_back(key);
    return g;
}

// `keys`: the names that would become equal, for the rules that rewrite them.
Status refuse_clash(const std::string& where, const std::vector<std::string>& keys, const Rules& r) {
    std::vector<uint32_t> by_rule;
    for (const std::string& key : keys)
        add_by_rule(by_rule, remaining_by_rule(decode_pdf_string_cow(key), r.rules, r.replacement));
    return LumadocError::invalid_argument(fmt::format(
        "Redaction incomplete: names {} would become equal once redacted by {}, which would change what refers to "
        "them; no file was written",
        where, rules_text(by_rule, r.rules)));
}

// The tree as one sorted leaf: rewritten keys may no longer be in order, and readers search by order.
void rebuild_name_tree(QPDFObjectHandle root) {
    std::vector<std::pair<std::string, QPDFObjectHandle>> pairs;
    for (QPDFObjectHandle leaf : name_tree_leaves(root)) {
        QPDFObjectHandle names = leaf.getKey("/Names");
        for (int i = 0; i + 1 < names.getArrayNItems(); i += 2)
            if (names.getArrayItem(i).isString())
                pairs.emplace_back(names.getArrayItem(i).getStringValue(), names.getArrayItem(i + 1));
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QPDFObjectHandle names = QPDFObjectHandle::newArray();
    for (auto& [key, value] : pairs) {
        names.appendItem(QPDFObjectHandle::newString(key));
        names.appendItem(value);
    }
    root.removeKey("/Kids");
    root.removeKey("/Limits");
    root.replaceKey("/Names", names);
}

// ---- everything else ------------------------------------------------------------------------------

// What was renamed, for the references on pages left out to follow: names with their slash, and
// the keys of the named-destination tree as bytes.
struct Renamed {
    std::unordered_set<std::string> names, dest_keys;

    bool has(QPDFObjectHandle v) const {
        const std::string text = v.isName() ? v.getName().substr(1) : v.getStringValue();
        return names.contains("/" + text) || dest_keys.contains(text);
    }
};

class ObjectRedactor : public ObjectVisitor {
public:
    ObjectRedactor(QPDF& q, const Rules& r, RedactHits& hits, Renamed& renamed)
        : q_(q), r_(r), hits_(hits), renamed_(renamed) {}

    void string(const Slot& at, const Place& place) override {
        QPDFObjectHandle v = at.get();
        if (place.left_out && !follows(at, v)) return;
        // A link's target is searched as the text it leads to, its escapes decoded.
        const FontCodec* reading = is_uri(at) ? &uri_codec() : nullptr;
        if (auto out = r_.string(v.getStringValue(), hits_for(place), reading)) at.set(QPDFObjectHandle::newString(*out));
    }
    // Every use of a chosen name is renamed alike, so what names it still finds it.
    void name(const Slot& at, const Place& place) override {
        QPDFObjectHandle v = at.get();
        if (place.left_out && !follows(at, v)) return;
        if (auto out = r_.name(v.getName(), hits_for(place))) {
            renamed_.names.insert(v.getName());
            at.set(QPDFObjectHandle::newName(*out));
        }
    }
    void key(const Slot& at, const Place& place, bool drawn_by_name) override {
        if (drawn_by_name || (place.left_out && !renamed_.names.contains(at.key))) return;
        auto out = r_.name(at.key, hits_for(place));
        if (!out) return;
        renamed_.names.insert(at.key);
        if (!rename_key(at, *out) && !clash) clash = {place_text(place), {at.key}};
    }
    void stream(QPDFObjectHandle s, StreamRole role, const Slot& at, const Place& place) override {
        if (place.left_out || (role != StreamRole::Metadata && role != StreamRole::Text)) return;
        auto bytes = stream_bytes(s);
        if (!bytes) return;
        // The XMP packet repeats the document information and more; it is not rewritten but
        // removed, as scrubbing removes it.
        if (role == StreamRole::Metadata) {
            if (r_.holds_match(*bytes)) remove_xmp(q_, at.holder);
        } else if (auto out = r_.string(*bytes, hits_)) {
            s.replaceStreamData(*out, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        }
    }

    // Where two keys of one dictionary became one, and the key renamed; nothing when none did.
    std::optional<std::pair<std::string, std::vector<std::string>>> clash;

private:
    // On a page left out only what refers to something renamed changes: a destination (not another
    // file's), an appearance state, a field value.
    bool follows(const Slot& at, QPDFObjectHandle v) const {
        if (at.key == "/Dest" || at.key == "/D") return is_dest_reference(at) && renamed_.has(v);
        return v.isName() && renamed_.names.contains(v.getName());
    }
    // A reference that follows a rename on a page left out is no replacement of that page's text.
    RedactHits& hits_for(const Place& place) { return place.left_out ? scratch_ : hits_; }

    QPDF& q_;
    const Rules& r_;
    RedactHits& hits_;
    RedactHits scratch_;
    Renamed& renamed_;
};

}  // namespace

Status redact_document_objects(QPDF& q, const std::vector<bool>& chosen, const std::vector<RedactRule>& rules,
                               std::string_view replacement, RedactHits& hits) {
    const Rules r{rules, replacement};
    std::vector<NameTree> trees = name_trees(q);
    std::vector<KeyGroup> groups{dest_names(q)};
    std::set<QPDFObjGen> seen_fields;
    QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
    if (form.isDictionary()) field_groups(form.getKey("/Fields"), 0, seen_fields, groups);
    for (const NameTree& t : trees)
        if (clashes(t.group, r)) return refuse_clash("in " + t.group.what, t.group.keys, r);
    for (const KeyGroup& g : groups)
        if (clashes(g, r)) return refuse_clash("in " + g.what, g.keys, r);

    std::vector<QPDFObjectHandle> rebuilt;
    Renamed renamed;
    for (const NameTree& t : trees) {
        if (!changes(t.group, r)) continue;
        rebuilt.push_back(t.root);
        if (t.group.what == "named destinations")
            for (const std::string& key : t.group.keys)
                if (rewritten(t.group, key, r) != key) renamed.dest_keys.insert(key);
    }
    // One leaf before the walk (the old limits would only be more copies of the keys), sorted after it.
    for (QPDFObjectHandle root : rebuilt) rebuild_name_tree(root);
    ObjectRedactor redactor(q, r, hits, renamed);
    walk_document(q, chosen, redactor);
    if (redactor.clash) return refuse_clash(redactor.clash->first, redactor.clash->second, r);
    for (QPDFObjectHandle root : rebuilt) rebuild_name_tree(root);
    return Unit{};
}

}  // namespace lumadoc::pdf
