// What the rules make of shown strings: for each code, kept, removed or a replacement drawn in
// its place; and the bytes and numbers of content operands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/redact/font.hpp"
#include "pdf/redact/rules.hpp"

namespace lumadoc::pdf {

// One shown string of an operation (a Tj operand, or one string of a TJ array), decoded.
struct ShownPiece {
    std::string_view bytes;
    ShownText shown;  // its codes' text offsets are into the text matched, which may join many strings
    const FontCodec* codec = nullptr;  // the font it is shown in
};

// What becomes of a shown string, code by code: kept, removed (its advance goes back as a move),
// or a replacement drawn where its match began. `owner` numbers the replacements of the text.
struct Step {
    enum Kind { Keep, Remove, Insert } kind = Keep;
    uint32_t byte_begin = 0, byte_end = 0;  // Keep, Remove: the code's bytes in its string
    int owner = -1;                          // Remove, Insert
    std::string text;                        // Insert: the replacement
};
using StringPlan = std::vector<Step>;

// Which bytes of the joined original text survive the rules.
std::vector<char> kept_mask(size_t n, const TracedText& t);

// Each string's codes, kept or removed, with each replacement in the string where its match began.
// A code that shows no text (a hyphen dropped at a line join) goes only with a match on both sides.
// The codes' text offsets are into the text matched, `n` bytes long.
std::vector<StringPlan> plan_pieces(const std::vector<ShownPiece>& pieces, const TracedText& t, size_t n);

// Takes the breaks out of a run's text, its codes' places moved with it.
void join_at(std::string& text, const std::vector<size_t>& at, std::vector<ShownPiece>& pieces,
             std::vector<std::pair<size_t, size_t>>& apart);

bool plan_changes(const StringPlan& plan);

// Content operands: a string as hex or literal; a number (0 where it does not read as one).
std::string hex_operand(std::string_view bytes);
std::string literal_operand(std::string_view bytes);
double tj_number(const std::string& value);

bool ends_in_space(std::string_view text);
bool starts_in_space(std::string_view text);
// The text without its white space, composed: two readings of one text compare equal.
std::string without_white_space(std::string_view text);
bool starts_fe_ff(std::string_view b);

// A text as string bytes: UTF-16 with its byte order mark, or as it is.
std::string encode_redacted_string(bool utf16, std::string_view text);

}  // namespace lumadoc::pdf
