#include "pdf/redact/standard_widths.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace lumadoc::pdf {

namespace {

// Printable ASCII U+0020..U+007E, then the eight characters of kExtraChars.
using AsciiWidths = std::array<uint16_t, 95 + 8>;

constexpr char32_t kExtraChars[8] = {0x2018, 0x2019, 0x201C, 0x201D, 0x2013, 0x2014, 0x2022, 0x00DF};

// From the fonts' published metrics (the same numbers the metric-compatible URW fonts carry).
constexpr AsciiWidths kHelvetica = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278,
    500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469,
    556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500,
    278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 222, 222, 333, 333, 556, 1000, 350, 611};
constexpr AsciiWidths kHelveticaBold = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667, 611, 778, 722, 278,
    556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584,
    556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611, 611, 611, 389, 556,
    333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584, 278, 278, 500, 500, 556, 1000, 350, 611};
constexpr AsciiWidths kTimes = {
    250, 333, 408, 500, 500, 833, 778, 180, 333, 333, 500, 564, 250, 333, 250, 278, 500, 500, 500, 500, 500,
    500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444, 921, 722, 667, 667, 722, 611, 556, 722, 722, 333,
    389, 722, 611, 889, 722, 722, 556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611, 333, 278, 333, 469,
    500, 333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 500, 500, 500, 500, 333, 389,
    278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541, 333, 333, 444, 444, 500, 1000, 350, 500};
constexpr AsciiWidths kTimesBold = {
    250, 333, 555, 500, 500, 1000, 833, 278, 333, 333, 500, 570, 250, 333, 250, 278, 500, 500, 500, 500, 500,
    500, 500, 500, 500, 500, 333, 333, 570, 570, 570, 500, 930, 722, 667, 722, 722, 667, 611, 778, 778, 389,
    500, 778, 667, 944, 722, 778, 611, 778, 722, 556, 667, 722, 722, 1000, 722, 722, 667, 333, 278, 333, 581,
    500, 333, 500, 556, 444, 556, 444, 333, 500, 556, 278, 333, 556, 278, 833, 556, 500, 556, 556, 444, 389,
    333, 556, 500, 722, 500, 500, 444, 394, 220, 394, 520, 333, 333, 500, 500, 500, 1000, 350, 556};
constexpr AsciiWidths kTimesItalic = {
    250, 333, 420, 500, 500, 833, 778, 214, 333, 333, 500, 675, 250, 333, 250, 278, 500, 500, 500, 500, 500,
    500, 500, 500, 500, 500, 333, 333, 675, 675, 675, 500, 920, 611, 611, 667, 722, 611, 611, 722, 722, 333,
    444, 667, 556, 833, 667, 722, 611, 722, 611, 500, 556, 722, 611, 833, 611, 556, 556, 389, 278, 389, 422,
    500, 333, 500, 500, 444, 500, 444, 278, 500, 500, 278, 278, 444, 278, 722, 500, 500, 500, 500, 389, 389,
    278, 500, 444, 667, 444, 444, 389, 400, 275, 400, 541, 333, 333, 556, 556, 500, 889, 350, 500};
constexpr AsciiWidths kTimesBoldItalic = {
    250, 389, 555, 500, 500, 833, 778, 278, 333, 333, 500, 570, 250, 333, 250, 278, 500, 500, 500, 500, 500,
    500, 500, 500, 500, 500, 333, 333, 570, 570, 570, 500, 832, 667, 667, 667, 722, 667, 667, 722, 778, 389,
    500, 667, 611, 889, 722, 722, 611, 722, 667, 556, 611, 722, 667, 889, 667, 611, 611, 333, 278, 333, 570,
    500, 333, 500, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 556, 500, 500, 500, 389, 389,
    278, 556, 444, 667, 500, 444, 389, 348, 220, 348, 570, 333, 333, 500, 500, 500, 1000, 350, 500};

// Helvetica's U+00A0..U+00FF: the font our rewrite adds draws these, so it measures them exactly.
constexpr std::array<uint16_t, 96> kHelveticaLatin1 = {
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333, 400, 584, 333, 333,
    333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611, 667, 667, 667, 667, 667, 667, 1000, 722,
    667, 667, 667, 667, 278, 278, 278, 278, 722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722,
    722, 667, 667, 611, 556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500};

// The base letter of U+00C0..U+00FF where it has one ('.' where not).
constexpr std::string_view kLatin1Base = "AAAAAA.CEEEEIIIIDNOOOOO.OUUUUY..aaaaaa.ceeeeiiiidnooooo.ouuuuy.y";

const AsciiWidths& table_of(const StandardFont& f) {
    if (f.family == StandardFont::Sans) return f.bold ? kHelveticaBold : kHelvetica;
    if (f.bold) return f.italic ? kTimesBoldItalic : kTimesBold;
    return f.italic ? kTimesItalic : kTimes;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

std::optional<StandardFont> standard_font(std::string_view name) {
    if (name.size() > 7 && name[6] == '+') name.remove_prefix(7);
    StandardFont f;
    if (name.rfind("Helvetica", 0) == 0 || name.rfind("Arial", 0) == 0) f.family = StandardFont::Sans;
    else if (name.rfind("Times", 0) == 0) f.family = StandardFont::Serif;
    else if (name.rfind("Courier", 0) == 0) f.family = StandardFont::Mono;
    else return std::nullopt;
    f.bold = contains(name, "Bold");
    f.italic = contains(name, "Italic") || contains(name, "Oblique");
    return f;
}

std::optional<int> standard_char_width(const StandardFont& font, char32_t c) {
    if (font.family == StandardFont::Mono) return 600;
    const AsciiWidths& t = table_of(font);
    if (c >= 0x20 && c <= 0x7E) return t[c - 0x20];
    for (size_t i = 0; i < 8; ++i)
        if (kExtraChars[i] == c) return t[95 + i];
    if (font.family == StandardFont::Sans && !font.bold && c >= 0xA0 && c <= 0xFF) return kHelveticaLatin1[c - 0xA0];
    if (c == 0xA0) return t[0];
    if (c >= 0xC0 && c <= 0xFF && kLatin1Base[c - 0xC0] != '.') return t[kLatin1Base[c - 0xC0] - 0x20];
    return std::nullopt;
}

}  // namespace lumadoc::pdf
