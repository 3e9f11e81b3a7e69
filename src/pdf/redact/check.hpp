// The check of a redacted result before it is written.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "pdf/pdf_doc.hpp"
#include "pdf/redact.hpp"

namespace lumadoc::pdf {

// Reads the result as readers will: the text of the chosen pages (by index), and every string, every
// name an author chose, the string operands of forms and patterns, and every other decodable stream
// of the file (page content, which the page text judges, images and font data aside) must be free
// of the selected data. What a page left out by the selection holds is not looked at. A refusal
// names where the matches are.
Status check_redacted(PdfDoc& result, const std::vector<bool>& chosen, const std::vector<RedactRule>& rules,
                      std::string_view replacement);

}  // namespace lumadoc::pdf
