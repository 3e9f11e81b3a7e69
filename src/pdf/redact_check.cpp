#include "pdf/redact_check.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "pdf/inspect.hpp"
#include "pdf/redact_font.hpp"
#include "pdf/redact_walk.hpp"
#include "pdf/text_extract.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

std::string page_list(const std::set<uint32_t>& pages) {
    std::string out;
    size_t shown = 0;
    for (uint32_t p : pages) {
        if (shown == 20) break;
        out += fmt::format("{}{}", shown++ ? ", " : "", p);
    }
    if (pages.size() > shown) out += fmt::format(" and {} more", pages.size() - shown);
    return out;
}

// "a", "a and b", "a, b and c".
std::string joined_places(const std::vector<std::string>& places) {
    std::string out;
    for (size_t i = 0; i < places.size(); ++i)
        out += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i];
    return out;
}

// Each string operand of a content stream, literal or hex, as its bytes. The tokenizer alone:
// building objects for every operand of a large drawing costs more than the whole check.
void for_each_content_string(const std::string& content, const std::function<void(const std::string&)>& each) {
    auto input = std::make_shared<BufferInputSource>("content", content);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    for (qpdf_offset_t at = -1; at < input->tell();) {
        at = input->tell();
        QPDFTokenizer::Token t = tokenizer.readToken(input, "content", true);
        const auto type = t.getType();
        if (type == QPDFTokenizer::tt_eof) return;  // a bad token is passed over, as readers do
        if (type == QPDFTokenizer::tt_string) each(t.getValue());
        else if (type == QPDFTokenizer::tt_word && t.getValue() == "ID") tokenizer.expectInlineImage(input);
    }
}

// What a stream met from no page and no known part of the document is, for the user to find it:
// reached from no page, a form is drawn on none.
std::string kind_of(QPDFObjectHandle s, StreamRole role) {
    QPDFObjectHandle dict = s.getDict();
    if (role == StreamRole::Content) {
        if (dict.getKey("/Subtype").isNameAndEquals("/Form")) return "a form XObject not drawn on any page";
        if (dict.hasKey("/PatternType")) return "a pattern not used on any page";
        return "a glyph of a font not used on any page";
    }
    if (role == StreamRole::Text) return "a script or rich text of no known use";
    return "an unused stream";
}

// Counts what is left, by place: a place of the document, or the same place on some pages.
class LeftoverFinder : public ObjectVisitor {
public:
    // `pages_left`: pages whose text still matches; what their forms show is counted there.
    LeftoverFinder(const std::vector<RedactRule>& rules, std::string_view replacement,
                   const std::set<uint32_t>& pages_left)
        : rules_(rules), replacement_(replacement), pages_left_(pages_left) {}

    void string(const Slot& at, const Place& place) override {
        if (!place.left_out) add(place, text_left(at.get().getStringValue()));
    }
    void name(const Slot& at, const Place& place) override {
        if (!place.left_out) name_left(at.get().getName(), place);
    }
    void key(const Slot& at, const Place& place, bool drawn_by_name) override {
        if (place.left_out) return;
        Place p = place;
        if (drawn_by_name && p.kind == PlaceKind::Other) p.label = "a resource name of something no page draws";
        name_left(at.key, p);
    }
    void stream(QPDFObjectHandle s, StreamRole role, const Slot&, const Place& place) override {
        if (place.left_out || role == StreamRole::PageContent || role == StreamRole::Image ||
            role == StreamRole::FontData)
            return;
        Place p = place;
        if (p.kind == PlaceKind::Other) p.label = kind_of(s, role);
        if (role == StreamRole::Content) {
            if (!pages_left_.contains(p.page)) add(p, strings_left(s));
            return;
        }
        if (auto bytes = stream_bytes(s)) add(p, text_left(*bytes));
    }

    uint32_t total = 0;
    std::vector<std::string> places() const {
        std::vector<std::string> out;
        for (const auto& [key, pages] : found_) {
            const auto& [kind, label, on_pages] = key;
            out.push_back(place_text({kind, 0, label}) + (on_pages ? " on page(s) " + page_list(pages) : ""));
        }
        return out;
    }

private:
    uint32_t text_left(std::string_view bytes) const {
        return remaining_matches(decode_pdf_string_cow(bytes), rules_, replacement_);
    }
    // A form or pattern may be drawn nowhere (a hidden note, a box's other state), so the page text
    // does not judge it: its string operands are read as they stand.
    uint32_t strings_left(QPDFObjectHandle s) const {
        uint32_t n = 0;
        if (auto bytes = stream_bytes(s))
            for_each_content_string(*bytes, [&](const std::string& str) { n += text_left(str); });
        return n;
    }
    // Names repeat throughout a file: each is read once.
    void name_left(const std::string& name, const Place& place) {
        if (clean_names_.contains(name)) return;
        const uint32_t n = text_left(std::string_view(name).substr(1));
        if (n == 0) clean_names_.insert(name);
        add(place, n);
    }
    void add(const Place& place, uint32_t n) {
        if (n == 0) return;
        total += n;
        // The file name is shown as redaction would leave it.
        RedactHits scratch;
        std::string label = apply_redact_rules(place.label, rules_, replacement_, scratch).text;
        auto& pages = found_[{place.kind, std::move(label), place.page != 0}];
        if (place.page) pages.insert(place.page);
    }

    const std::vector<RedactRule>& rules_;
    std::string_view replacement_;
    const std::set<uint32_t>& pages_left_;
    std::unordered_set<std::string> clean_names_;
    std::map<std::tuple<PlaceKind, std::string, bool>, std::set<uint32_t>> found_;
};

}  // namespace

Status check_redacted(PdfDoc& result, const std::vector<bool>& chosen, const std::vector<RedactRule>& rules,
                      std::string_view replacement) {
    result.parse();
    // The engine's own extraction: the same page pairing and the same guard against hostile files.
    const std::vector<std::string> texts = document_page_texts(result);
    uint32_t total = 0;
    std::set<uint32_t> pages_left;
    for (size_t i = 0; i < chosen.size() && i < texts.size(); ++i) {
        if (!chosen[i]) continue;
        // Composed: readers join an accent drawn over its letter into one ("u" and a diaeresis read
        // "ü"), and a search for the name finds it so, never the bare letter. The marks they add
        // are U+0300..U+036F (lead bytes CC and CD); text without them needs no composing.
        std::string text = expand_ligatures(texts[i]);
        if (text.find_first_of("\xCC\xCD") != std::string::npos) text = compose_nfc(text);
        const uint32_t n = remaining_matches(text, rules, replacement);
        if (n) pages_left.insert(uint32_t(i + 1));
        total += n;
    }
    LeftoverFinder finder(rules, replacement, pages_left);
    walk_document(result.qpdf(), chosen, finder);
    total += finder.total;
    if (total == 0) return Unit{};
    std::vector<std::string> places;
    if (!pages_left.empty()) places.push_back(fmt::format("on page(s) {}", page_list(pages_left)));
    for (std::string& p : finder.places()) places.push_back(std::move(p));
    return LumadocError::invalid_argument(fmt::format(
        "Redaction incomplete: {} match(es) of the selected rules would remain {} (text that cannot be rewritten, "
        "for example inside form XObjects, annotation appearances, attachments or PDF names, or split across "
        "separate text operations); no file was written",
        total, joined_places(places)));
}

}  // namespace lumadoc::pdf
