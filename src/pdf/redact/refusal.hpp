// What would remain after a redaction, told so that the user can act on it: which rule or keyword,
// on which pages, and the one reason it stays there.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "error.hpp"
#include "pdf/redact.hpp"

namespace lumadoc::pdf {

enum class LeftReason {
    FormField,             // a form field's appearance
    AnnotationAppearance,  // another annotation's appearance
    FormXObject,           // a form XObject a page draws
    Pattern,
    Type3Glyph,
    ActualText,            // text readers read in place of what is drawn
    PropertyList,          // another string of marked content's property list in a page's content
    UnreadableContent,     // page content that does not parse: it is left as it is
    Attachment,            // label: the file name, if any
    ResourceName,          // a name the content draws by
    SplitText,             // page text that the rewrite does not read as readers do
    LineBreak,             // label: "before" or "after", the line that may hold the rest of the match
    Place,                 // label: where, as `place_text` says it
};

// The matches of each rule (by index) left in a text, those inside replacements standing in it
// aside; empty when none is left.
std::vector<uint32_t> remaining_by_rule(std::string_view text, const std::vector<RedactRule>& rules,
                                        std::string_view replacement);

// Adds counts by rule to `to`.
void add_by_rule(std::vector<uint32_t>& to, const std::vector<uint32_t>& n);

class Leftovers {
public:
    // `page` from 1; 0 for a place of no page.
    void add(size_t rule, LeftReason reason, std::string label, uint32_t page, uint32_t n);
    void add(const std::vector<uint32_t>& by_rule, LeftReason reason, const std::string& label, uint32_t page);
    uint32_t total() const { return total_; }
    // INVALID_ARGUMENT naming each rule, its pages and its reason; Unit when nothing is left.
    Status refusal(const std::vector<RedactRule>& rules) const;

private:
    struct Found {
        std::set<uint32_t> pages;
        uint32_t count = 0;
    };
    std::map<std::tuple<size_t, LeftReason, std::string>, Found> found_;
    uint32_t total_ = 0;
};

// The rules that matched, as a refusal names them: "the email address rule and the keyword "x"".
std::string rules_text(const std::vector<uint32_t>& by_rule, const std::vector<RedactRule>& rules);

// "1, 2, 3 and 4 more": the first pages of a list.
std::string page_list(const std::set<uint32_t>& pages);

}  // namespace lumadoc::pdf
