// Link targets as readers follow them: a URI's percent escapes stand for the text they spell.
#pragma once

#include <string>
#include <string_view>

#include "pdf/redact/font.hpp"
#include "pdf/redact/walk.hpp"

namespace lumadoc::pdf {

// Reads a URI string's bytes with its percent escapes decoded where they spell UTF-8 text
// ("mailto:first.last%40example.com" reads "mailto:first.last@example.com"); each escape keeps its
// bytes, so what a rule leaves stays as it was written. Text put in is written with every character
// but the unreserved ones (letters, digits, "-._~") escaped, so the URI stays valid.
const FontCodec& uri_codec();

// The decoded text of a URI string.
std::string uri_text(std::string_view bytes);

// A string that a reader follows as a URI: a URI action's target, a URL file specification's name.
bool is_uri(const Slot& at);

}  // namespace lumadoc::pdf
