// How text readers read one line of page text: where they put word spaces, which accents drawn
// over a letter they compose with it. Redaction matches the line as they read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumadoc::pdf {

// One glyph of a line as drawn, measured along the line in user space.
struct DrawnGlyph {
    std::string_view text;  // what its code reads as
    double gap = 0;         // from the end of the previous glyph's width to its start
    double width = 0;       // its width in the font (character and word spacing after it are gap)
    bool measured = false;  // its width is known (else 0 stands in, and it is never composed)
    double base = 0;        // its baseline, across the line
    double size = 0;        // the font size, user space
};

// The line's text, and for each glyph the bytes of the text it stands for (an accent composed
// with its letter stands for the composed letter, a space glyph for the word space readers read
// there, or for nothing).
struct LineText {
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

LineText read_line(const std::vector<DrawnGlyph>& glyphs);

}  // namespace lumadoc::pdf
