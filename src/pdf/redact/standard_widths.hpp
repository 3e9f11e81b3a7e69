// Advance widths of the standard fonts a PDF may name without embedding or measuring them.
#pragma once

#include <optional>
#include <string_view>

namespace lumadoc::pdf {

// The metrics family a font name stands for: Helvetica, Times and Courier in their four styles,
// under their own names or the common aliases (Arial, TimesNewRoman, CourierNew), a subset
// prefix ignored. Nothing for any other name.
struct StandardFont {
    enum Family { Sans, Serif, Mono } family = Sans;
    bool bold = false, italic = false;
};
std::optional<StandardFont> standard_font(std::string_view base_font);

// A character's width in thousandths of an em in that font: printable ASCII, the Latin-1 letters
// (an accented letter is as wide as its base letter in these fonts), the typographic quotes,
// dashes and bullet; every Latin-1 character in Helvetica. Nothing for the rest.
std::optional<int> standard_char_width(const StandardFont& font, char32_t c);

}  // namespace lumadoc::pdf
