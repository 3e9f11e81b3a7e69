// Redaction of what a document holds outside its pages' content.
#pragma once

#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>

#include "error.hpp"
#include "pdf/redact.hpp"

namespace lumadoc::pdf {

// Rewrites every string the walk reaches (the chosen pages by index, and everything not a page's),
// JavaScript and rich-text streams, and every name an author chose but a resource name, counting
// the replacements in hits; removes XMP that holds a match. Name-tree keys, chosen names and sibling
// field names are rewritten like every other occurrence of the same text, so what refers to them
// still finds them, on the pages left out too (uncounted there); when two of them would become
// equal the call refuses.
Status redact_document_objects(QPDF& q, const std::vector<bool>& chosen, const std::vector<RedactRule>& rules,
                               std::string_view replacement, RedactHits& hits);

}  // namespace lumadoc::pdf
