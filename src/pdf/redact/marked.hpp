// Marked content's property lists written into a content stream (the operands of BDC and DP):
// their strings (/Alt, /ActualText, /E, ... nested ones too) are text for screen readers and text
// extraction, held in the content itself rather than in objects the document walk meets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFTokenizer.hh>

#include "pdf/redact.hpp"

namespace lumadoc::pdf {

// Rewrites with the rules every string among the operands of a BDC or DP operator (`operands`,
// as read from the content, spaces included), the list's own /ActualText aside where asked (the
// page rewrite sets it to what its span reads); the number of replacements, counted in hits.
uint32_t redact_property_list(std::vector<QPDFTokenizer::Token>& operands, const std::vector<RedactRule>& rules,
                              std::string_view replacement, RedactHits& hits, bool but_actual_text = false);

// The list's own /ActualText string among the operands; null when it has none.
QPDFTokenizer::Token* actual_text_of(std::vector<QPDFTokenizer::Token>& operands);

// The strings of a content stream as the check reads them, each as its bytes.
struct ContentStrings {
    std::vector<std::string> shown;        // operands of every other operator (left empty unless asked for)
    std::vector<std::string> actual_text;  // a BDC's inline /ActualText: readers read it for the text drawn
    std::vector<std::string> properties;   // every other string of an inline property list
    bool unreadable = false;               // a token that does not parse
};
ContentStrings read_content_strings(std::string_view content, bool with_shown);

}  // namespace lumadoc::pdf
