// The PDF library turns an allocation that fails inside it into damage: the text of the error it
// throws, or a warning, and an object it could not hold reads as null (so that what refers to it is
// found missing, or a page is not listed). These tell memory running out from a damaged document.
#pragma once

#include <string_view>

class QPDF;

namespace lumadoc {

// Whether a text of the library's (an error's or a warning's) is an allocation that failed inside it.
bool says_out_of_memory(std::string_view library_text);
// Whether any of the document's warnings so far was an allocation that failed. They stay its warnings.
bool warned_out_of_memory(QPDF& doc);

}  // namespace lumadoc
