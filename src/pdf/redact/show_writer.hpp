// Writes a text-showing operation anew so that every glyph it keeps lands where it was: strings
// and positioning numbers in TJ arrays, with text-state operators between arrays where a
// replacement is drawn in another font or compressed.
#pragma once

#include <optional>
#include <string>

#include "pdf/redact/glyph_widths.hpp"

namespace lumadoc::pdf {

class ShowWriter {
public:
    // `prefix` is written first (the line move of ' and "); `s` is the operation's text state.
    ShowWriter(std::string prefix, const TextSpacing& s) : out_(prefix), prefix_(std::move(prefix)), spacing_(s) {}

    // A string element, written as an operand.
    void glyphs(const std::string& operand);
    // A positioning number of the original array, as written.
    void number(const std::string& raw);
    // Moves the pen by a displacement in unscaled text space; written as one number before the
    // next element.
    void move(double displacement) { pending_ += displacement; }
    // Operations between two arrays (a font switch, a scaling and its restore).
    void between(const std::string& ops);
    // The operation text (a Tj where one string is all it shows); nothing when a move could not be
    // written (zero font size or scaling).
    std::optional<std::string> finish();

private:
    void flush_move();
    void open();
    void close();

    std::string out_, prefix_;
    std::string lone_;  // the one string shown, while nothing else is: written as a Tj
    size_t elements_ = 0;
    bool split_ = false;
    TextSpacing spacing_;
    double pending_ = 0;
    bool in_array_ = false;
    bool failed_ = false;
};

// How a replacement of natural width `natural` is drawn in `room`: at its own width where it fits,
// else compressed to the room (Tz scaled by `scale`, never below a hundredth). Widths are in
// unscaled text space; `width` is what the drawn replacement takes.
struct ReplacementFit {
    double scale = 1;
    double width = 0;
};
ReplacementFit fit_replacement(double natural, double room);

// Text-space numbers in content: fixed decimals, locale-free, no negative zero.
std::string content_number(double v);

}  // namespace lumadoc::pdf
