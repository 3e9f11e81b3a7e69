// How text readers read page text line by line: which pieces share a line, where they put word
// spaces, which accents drawn over a letter they compose with it. Redaction matches a line so.
#pragma once

#include <cstdint>
#include <optional>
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

// Where a text operation's glyphs are drawn, in user space: along its line and across it.
struct Placement {
    bool known = false;         // the pen's place and the line's axes are known
    double ux = 1, uy = 0;      // the line's direction
    double start = 0;           // along the line: the pen where the operation starts
    std::optional<double> end;  // and where its last glyph ends; nothing when a width is unknown
    double base = 0, size = 0;  // across the line: the baseline; the font size
    std::vector<DrawnGlyph> glyphs;  // one per code of its strings, in order (texts set when read)
};

// How the next text operation follows the one before: on the same line, on the next line below,
// apart (anywhere else), or unknown (on the same line, or continuing it, where a width is not known).
enum class Follow { apart, same_line, next_line, unknown };
Follow follows(const Placement& prev, const Placement& next);

// Cuts the hyphen that ends a line's text (and the spaces after it) where the next line follows,
// as readers do: the glyphs stay, showing nothing, at the join. Whether there was one.
bool cut_line_hyphen(LineText& line);

}  // namespace lumadoc::pdf
