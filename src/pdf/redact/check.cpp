#include "pdf/redact/check.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_set>

#include <qpdf/QPDF.hh>

#include "pdf/inspect.hpp"
#include "pdf/redact/marked.hpp"
#include "pdf/redact/refusal.hpp"
#include "pdf/redact/rules.hpp"
#include "pdf/redact/uri.hpp"
#include "pdf/redact/font.hpp"
#include "pdf/redact/walk.hpp"
#include "pdf/text_extract.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

// A page whose text still holds matches, and what on it may explain them.
struct PageLeft {
    std::string text;                // as searched
    std::vector<uint32_t> by_rule;   // the matches left in it
    // What the page draws that redaction does not rewrite, with the matches each holds.
    std::vector<std::pair<LeftReason, std::vector<uint32_t>>> drawn;
    std::vector<std::string> actual_text;  // its content's ActualText, decoded
    bool unreadable = false;
};

// The page text as readers search it, with the matches left in it. Composed: readers join an
// accent drawn over its letter into one ("u" and a diaeresis read "ü"), and a search for the name
// finds it so, never the bare letter. The marks they add are U+0300..U+036F (lead bytes CC and
// CD); text without them needs no composing.
std::optional<PageLeft> page_text_left(const std::string& page_text, const std::vector<RedactRule>& rules,
                                       std::string_view replacement) {
    PageLeft left;
    left.text = expand_ligatures(page_text);
    if (left.text.find_first_of("\xCC\xCD") != std::string::npos) left.text = compose_nfc(left.text);
    left.by_rule = remaining_by_rule(left.text, rules, replacement);
    if (left.by_rule.empty()) return std::nullopt;
    return left;
}

// A content stream a page, an annotation or nothing draws: what it is, for the user to find it.
LeftReason drawn_reason(QPDFObjectHandle s, const Place& place) {
    if (place.kind == PlaceKind::FormField) return LeftReason::FormField;
    if (place.kind == PlaceKind::Annotation) return LeftReason::AnnotationAppearance;
    QPDFObjectHandle dict = s.getDict();
    if (dict.getKey("/Subtype").isNameAndEquals("/Form")) return LeftReason::FormXObject;
    if (dict.hasKey("/PatternType")) return LeftReason::Pattern;
    return LeftReason::Type3Glyph;
}

// What a stream met from no page and no known part of the document is: reached from no page, a
// form is drawn on none.
std::string unused_kind(QPDFObjectHandle s, StreamRole role) {
    QPDFObjectHandle dict = s.getDict();
    if (role == StreamRole::Content) {
        if (dict.getKey("/Subtype").isNameAndEquals("/Form")) return "a form XObject not drawn on any page";
        if (dict.hasKey("/PatternType")) return "a pattern not used on any page";
        return "a glyph of a font not used on any page";
    }
    if (role == StreamRole::Text) return "a script or rich text of no known use";
    return "an unused stream";
}

// Finds what is left, by rule, place and reason.
class LeftoverFinder : public ObjectVisitor {
public:
    // `pages_left`: pages whose text still matches; what they draw is told as the reason.
    LeftoverFinder(const std::vector<RedactRule>& rules, std::string_view replacement,
                   std::map<uint32_t, PageLeft>& pages_left)
        : rules_(rules), replacement_(replacement), pages_left_(pages_left) {}

    void string(const Slot& at, const Place& place) override {
        if (place.left_out) return;
        const std::string& bytes = at.get().getStringValue();
        add(place, text_left(is_uri(at) ? uri_text(bytes) : decode_pdf_string_cow(bytes)));
    }
    void name(const Slot& at, const Place& place) override {
        if (!place.left_out) name_left(at.get().getName(), place, false);
    }
    void key(const Slot& at, const Place& place, bool drawn_by_name) override {
        if (!place.left_out) name_left(at.key, place, drawn_by_name);
    }
    void stream(QPDFObjectHandle s, StreamRole role, const Slot&, const Place& place) override {
        if (place.left_out || role == StreamRole::Image || role == StreamRole::FontData) return;
        if (role == StreamRole::PageContent) return page_content(s, place);
        if (role == StreamRole::Content) return drawn(s, place);
        std::optional<std::string> bytes = stream_bytes(s);
        if (!bytes) return;
        add(with_label(place, unused_kind(s, role)), text_left(*bytes));
    }

    // The page texts' matches, each with the reason its page gives.
    void add_page_texts() {
        for (auto& [page, left] : pages_left_)
            for (size_t i = 0; i < left.by_rule.size(); ++i)
                leftovers.add(i, page_reason(left, i), {}, page, left.by_rule[i]);
    }

    Leftovers leftovers;

private:
    std::vector<uint32_t> text_left(std::string_view text) const { return remaining_by_rule(text, rules_, replacement_); }

    // The file name is shown as redaction would leave it.
    std::string label(const Place& place) const {
        RedactHits scratch;
        return apply_redact_rules(place.label, rules_, replacement_, scratch).text;
    }
    static Place with_label(const Place& place, std::string what) {
        Place p = place;
        if (p.kind == PlaceKind::Other) p.label = std::move(what);
        return p;
    }
    void add(const Place& place, const std::vector<uint32_t>& by_rule) {
        if (by_rule.empty()) return;
        if (place.kind == PlaceKind::Attachment) return leftovers.add(by_rule, LeftReason::Attachment, label(place), place.page);
        leftovers.add(by_rule, LeftReason::Place, place_text({place.kind, 0, label(place)}), place.page);
    }

    // Names repeat throughout a file: each is read once.
    void name_left(const std::string& name, const Place& place, bool drawn_by_name) {
        if (clean_names_.contains(name)) return;
        std::vector<uint32_t> n = text_left(std::string_view(name).substr(1));
        if (n.empty()) clean_names_.insert(name);
        else if (drawn_by_name) leftovers.add(n, LeftReason::ResourceName, {}, place.page);
        else add(place, n);
    }

    // A page's own content: the page text judges what it shows; what it says besides, in marked
    // content's property lists, is read here. Readers show ActualText in place of the text drawn,
    // so it is judged with the page text.
    void page_content(QPDFObjectHandle s, const Place& place) {
        std::optional<std::string> bytes = stream_bytes(s);
        auto left = pages_left_.find(place.page);
        const bool page_left = left != pages_left_.end();
        // Without marked content there is nothing here but what the page text shows.
        if (!bytes || (!page_left && bytes->find("BDC") == std::string::npos && bytes->find("DP") == std::string::npos))
            return;
        ContentStrings strings = read_content_strings(*bytes, false);
        for (const std::string& p : strings.properties) {
            const LeftReason why = strings.unreadable ? LeftReason::UnreadableContent : LeftReason::PropertyList;
            leftovers.add(text_left(decode_pdf_string_cow(p)), why, {}, place.page);
        }
        if (!page_left) return;
        left->second.unreadable |= strings.unreadable;
        for (const std::string& a : strings.actual_text) left->second.actual_text.push_back(decode_pdf_string_cow(a));
    }

    // A form or pattern may be drawn nowhere (a hidden note, a box's other state), so the page text
    // does not judge it: its strings are read as they stand. On a page whose text still matches,
    // they tell why.
    void drawn(QPDFObjectHandle s, const Place& place) {
        std::optional<std::string> bytes = stream_bytes(s);
        if (!bytes) return;
        ContentStrings strings = read_content_strings(*bytes, true);
        std::vector<uint32_t> by_rule;
        std::string joined;
        for (const auto* list : {&strings.shown, &strings.actual_text, &strings.properties})
            for (const std::string& str : *list) {
                const std::string text = decode_pdf_string_cow(str);
                add_by_rule(by_rule, text_left(text));
                if (list == &strings.shown) joined += text;
            }
        auto left = pages_left_.find(place.page);
        if (place.kind != PlaceKind::Other && left != pages_left_.end()) {
            // A figure may draw a word letter by letter: where the page shows the match, the text of
            // all the strings together tells that it is this one's.
            if (by_rule.empty()) by_rule = text_left(joined);
            if (!by_rule.empty()) left->second.drawn.emplace_back(drawn_reason(s, place), std::move(by_rule));
            return;
        }
        if (by_rule.empty()) return;
        if (place.kind == PlaceKind::Other) add(with_label(place, unused_kind(s, StreamRole::Content)), by_rule);
        else leftovers.add(by_rule, drawn_reason(s, place), {}, place.page);
    }


    // Why rule i still matches the page's text: something drawn on it that holds the match, content
    // that cannot be read, ActualText that makes the match with the text around it, or else text the
    // rewrite reads otherwise than readers.
    LeftReason page_reason(const PageLeft& left, size_t i) const {
        for (const auto& [why, by_rule] : left.drawn)
            if (i < by_rule.size() && by_rule[i] > 0) return why;
        if (left.unreadable) return LeftReason::UnreadableContent;
        if (!left.actual_text.empty()) {
            std::string without = left.text;
            for (const std::string& a : left.actual_text) {
                if (a.empty()) continue;
                for (size_t at = without.find(a); at != std::string::npos; at = without.find(a, at + 1))
                    without.replace(at, a.size(), "\n");
            }
            std::vector<uint32_t> n = text_left(without);
            if (i >= n.size() || n[i] < left.by_rule[i] || meets_actual_text(left, i)) return LeftReason::ActualText;
        }
        return LeftReason::SplitText;
    }

    // Whether a match of rule i on the page takes in part of a text readers read as ActualText.
    bool meets_actual_text(const PageLeft& left, size_t i) const {
        if (i >= rules_.size()) return false;
        const auto matches = rule_matches(rules_[i], left.text);
        for (const std::string& a : left.actual_text) {
            if (a.empty()) continue;
            for (size_t at = left.text.find(a); at != std::string::npos; at = left.text.find(a, at + 1))
                for (auto [b, e] : matches)
                    if (at < e && at + a.size() > b) return true;
        }
        return false;
    }

    const std::vector<RedactRule>& rules_;
    std::string_view replacement_;
    std::map<uint32_t, PageLeft>& pages_left_;
    std::unordered_set<std::string> clean_names_;
};

}  // namespace

Status check_redacted(PdfDoc& result, const std::vector<bool>& chosen, const std::vector<RedactRule>& rules,
                      std::string_view replacement) {
    result.parse();
    // The engine's own extraction: the same page pairing and the same guard against hostile files.
    const std::vector<std::string> texts = document_page_texts(result);
    std::map<uint32_t, PageLeft> pages_left;
    for (size_t i = 0; i < chosen.size() && i < texts.size(); ++i)
        if (chosen[i])
            if (std::optional<PageLeft> left = page_text_left(texts[i], rules, replacement))
                pages_left.emplace(uint32_t(i + 1), std::move(*left));
    LeftoverFinder finder(rules, replacement, pages_left);
    walk_document(result.qpdf(), chosen, finder);
    finder.add_page_texts();
    return finder.leftovers.refusal(rules);
}

}  // namespace lumadoc::pdf
