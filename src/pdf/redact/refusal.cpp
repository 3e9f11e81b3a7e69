#include "pdf/redact/refusal.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace lumadoc::pdf {

namespace {

std::string rule_text(const RedactRule& rule) {
    if (rule.category == "custom") return fmt::format("the keyword \"{}\"", rule.keyword);
    if (rule.category == "id_card") return "the ID number rule";
    if (rule.category == "bank_card") return "the bank card rule";
    if (rule.category == "phone") return "the mobile phone rule";
    if (rule.category == "email") return "the email address rule";
    return "the rule " + rule.category;
}

// Where the matches are and why the redaction leaves them, in the words the user acts on.
std::string reason_text(LeftReason reason, const std::string& label) {
    switch (reason) {
        case LeftReason::FormField: return "in a form field's appearance, which redaction does not redraw";
        case LeftReason::AnnotationAppearance: return "in an annotation's appearance, which redaction does not redraw";
        case LeftReason::FormXObject: return "in a form XObject, whose text redaction does not rewrite";
        case LeftReason::Pattern: return "in a pattern, whose text redaction does not rewrite";
        case LeftReason::Type3Glyph: return "in the glyphs of a Type 3 font, which redaction does not rewrite";
        case LeftReason::ActualText:
            return "in ActualText, the text readers read in place of what is drawn, which redaction cannot "
                   "rewrite there";
        case LeftReason::PropertyList: return "in a marked-content property list of the page's content";
        case LeftReason::UnreadableContent:
            return "in page content that cannot be read, which redaction leaves as it is";
        case LeftReason::Attachment:
            return (label.empty() ? std::string("in an attachment") : fmt::format("in the attachment \"{}\"", label)) +
                   ", whose bytes redaction does not rewrite";
        case LeftReason::ResourceName: return "in a resource name the content draws by, which cannot be renamed";
        case LeftReason::SplitText:
            return "in text drawn in pieces that redaction does not read as one, as readers do";
        case LeftReason::LineBreak:
            return fmt::format("at a line {}, where the data may continue on the line {} it and nothing on the page "
                               "says the two lines are one",
                               label == "before" ? "start" : "end", label);
        case LeftReason::Place: return label;
    }
    return label;
}

}  // namespace

std::vector<uint32_t> remaining_by_rule(std::string_view text, const std::vector<RedactRule>& rules,
                                        std::string_view replacement) {
    if (remaining_matches(text, rules, replacement) == 0) return {};
    // Rules apply in order, each to the text the ones before it left, so a rule's share is what it
    // adds to the count of the rules before it.
    std::vector<uint32_t> out(rules.size(), 0);
    std::vector<RedactRule> first;
    uint32_t before = 0;
    for (size_t i = 0; i < rules.size(); ++i) {
        first.push_back(rules[i]);
        const uint32_t now = remaining_matches(text, first, replacement);
        out[i] = now - before;
        before = now;
    }
    return out;
}

void add_by_rule(std::vector<uint32_t>& to, const std::vector<uint32_t>& n) {
    to.resize(std::max(to.size(), n.size()), 0);
    for (size_t i = 0; i < n.size(); ++i) to[i] += n[i];
}

std::string rules_text(const std::vector<uint32_t>& by_rule, const std::vector<RedactRule>& rules) {
    std::vector<std::string> names;
    for (size_t i = 0; i < by_rule.size() && i < rules.size(); ++i)
        if (by_rule[i] > 0) names.push_back(rule_text(rules[i]));
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out.empty() ? "the selected rules" : out;
}

void Leftovers::add(size_t rule, LeftReason reason, std::string label, uint32_t page, uint32_t n) {
    if (n == 0) return;
    Found& f = found_[{rule, reason, std::move(label)}];
    if (page) f.pages.insert(page);
    f.count += n;
    total_ += n;
}

void Leftovers::add(const std::vector<uint32_t>& by_rule, LeftReason reason, const std::string& label, uint32_t page) {
    for (size_t i = 0; i < by_rule.size(); ++i) add(i, reason, label, page, by_rule[i]);
}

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

Status Leftovers::refusal(const std::vector<RedactRule>& rules) const {
    if (total_ == 0) return Unit{};
    auto rule_of = [&](size_t i) { return i < rules.size() ? rule_text(rules[i]) : std::string("the selected rules"); };
    auto where = [](const Found& f, LeftReason reason, const std::string& label) {
        return (f.pages.empty() ? "" : " on page(s) " + page_list(f.pages) + ",") + " " + reason_text(reason, label);
    };
    std::string list;
    if (found_.size() == 1) {
        const auto& [key, f] = *found_.begin();
        const auto& [rule, reason, label] = key;
        list = fmt::format(" of {} would remain{}", rule_of(rule), where(f, reason, label));
    } else {
        constexpr size_t kShown = 8;
        size_t shown = 0;
        list = " would remain: ";
        for (const auto& [key, f] : found_) {
            if (shown == kShown) break;
            const auto& [rule, reason, label] = key;
            list += fmt::format("{}{} of {}{}", shown++ ? "; " : "", f.count, rule_of(rule), where(f, reason, label));
        }
        if (found_.size() > shown) list += fmt::format("; and {} more", found_.size() - shown);
    }
    return LumadocError::invalid_argument(
        fmt::format("Redaction incomplete: {} match(es){}; no file was written", total_, list));
}

}  // namespace lumadoc::pdf
