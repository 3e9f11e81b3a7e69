#include "pdf/redact/marked.hpp"

#include <memory>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace lumadoc::pdf {

namespace {

bool marks_content(const std::string& op) { return op == "BDC" || op == "DP"; }

bool is_operand(const QPDFTokenizer::Token& t) {
    const auto k = t.getType();
    return k != QPDFTokenizer::tt_space && k != QPDFTokenizer::tt_comment;
}

// Walks the strings of a property list's operands: `each(string token, key)` where key is the
// name the string stands under in the list itself (empty inside nested dictionaries and arrays).
template <class Tokens, class Each>
void property_strings(Tokens& operands, Each each) {
    int depth = 0;
    std::string key;  // the last name read at the top of the list
    for (auto& t : operands) {
        switch (t.getType()) {
            case QPDFTokenizer::tt_dict_open:
            case QPDFTokenizer::tt_array_open: ++depth; break;
            case QPDFTokenizer::tt_dict_close:
            case QPDFTokenizer::tt_array_close: --depth; break;
            case QPDFTokenizer::tt_name:
                if (depth == 1) key = t.getValue();
                break;
            case QPDFTokenizer::tt_string: each(t, depth == 1 ? key : std::string()); break;
            default: break;
        }
        if (is_operand(t) && t.getType() != QPDFTokenizer::tt_name) key.clear();
    }
}

}  // namespace

uint32_t redact_property_list(std::vector<QPDFTokenizer::Token>& operands, const std::vector<RedactRule>& rules,
                              std::string_view replacement, RedactHits& hits, bool but_actual_text) {
    uint32_t replaced = 0;
    property_strings(operands, [&](QPDFTokenizer::Token& t, const std::string& key) {
        if (but_actual_text && key == "/ActualText") return;
        RedactHits found;
        std::optional<std::string> out = redact_string_bytes(t.getValue(), rules, replacement, found);
        if (!out) return;
        for (const auto& [category, n] : found) {
            hits[category] += n;
            replaced += n;
        }
        t = QPDFTokenizer::Token(QPDFTokenizer::tt_string, *out, QPDFObjectHandle::newString(*out).unparse(), "");
    });
    return replaced;
}

QPDFTokenizer::Token* actual_text_of(std::vector<QPDFTokenizer::Token>& operands) {
    QPDFTokenizer::Token* found = nullptr;
    property_strings(operands, [&](QPDFTokenizer::Token& t, const std::string& key) {
        if (key == "/ActualText" && !found) found = &t;
    });
    return found;
}

ContentStrings read_content_strings(std::string_view content, bool with_shown) {
    ContentStrings out;
    auto input = std::make_shared<BufferInputSource>("content", std::string(content));
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    std::vector<QPDFTokenizer::Token> operands;
    for (qpdf_offset_t at = -1; at < input->tell();) {
        at = input->tell();
        QPDFTokenizer::Token t = tokenizer.readToken(input, "content", true);
        const auto type = t.getType();
        if (type == QPDFTokenizer::tt_eof) break;
        if (type == QPDFTokenizer::tt_bad) out.unreadable = true;  // passed over, as readers do
        if (type != QPDFTokenizer::tt_word) {
            if (is_operand(t)) operands.push_back(std::move(t));
            continue;
        }
        const std::string& op = t.getValue();
        if (marks_content(op)) {
            property_strings(operands, [&](const QPDFTokenizer::Token& s, const std::string& key) {
                (op == "BDC" && key == "/ActualText" ? out.actual_text : out.properties).push_back(s.getValue());
            });
        } else if (with_shown) {
            for (const auto& s : operands)
                if (s.getType() == QPDFTokenizer::tt_string) out.shown.push_back(s.getValue());
        }
        operands.clear();
        if (op == "ID") tokenizer.expectInlineImage(input);
    }
    if (with_shown)  // operands no operator takes are still in the file
        for (const auto& s : operands)
            if (s.getType() == QPDFTokenizer::tt_string) out.shown.push_back(s.getValue());
    return out;
}

}  // namespace lumadoc::pdf
