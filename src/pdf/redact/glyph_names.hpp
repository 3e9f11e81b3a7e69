// Glyph names as text readers read them, and the names font programs give characters.
#pragma once

#include <string>
#include <string_view>

namespace lumadoc::pdf {

// Glyph name to text ("A", "eacute", "uni4E2D", "f_i"); empty when unknown.
std::string glyph_name_text(std::string_view name);

// "/A" for A, "/bracketleft" for [: the name a font program usually gives the character's glyph.
std::string standard_glyph_name(std::string_view text);

}  // namespace lumadoc::pdf
