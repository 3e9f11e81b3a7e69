#include "pdf/redact/line_reading.hpp"

#include <algorithm>
#include <cmath>

#include "text_util.hpp"

namespace lumadoc::pdf {

// What text readers (poppler's text output, which the check and text export use, and pdftotext)
// make of glyphs on a line, found with generated pages:
// - A gap between two glyphs is measured from the end of the first one's width (the font's width
//   alone: character and word spacing after it count as gap) to the start of the next, whatever
//   placed it: a TJ number, Td, Tm, a new text object, a font switch. It ends a word when it is
//   wider than 0.1 of the font size (strictly); so does a space glyph, a change of font size, or a
//   baseline moved by more than 0.5 (user space, at any size). Between two words readers read a space
//   where the gap is at least 0.03 of the line's font size: a superscript set close reads on, one
//   set a little apart reads as a word of its own. A font switch or an operation boundary alone
//   never reads as a space.
// - The exception is a line of single letters: when every word of the line is one character (each
//   letter drawn apart, as a letter-spaced heading or a number shown digit by digit), only gaps of
//   at least 1.3 times the smallest one (at most 0.4 of the font size) read as spaces. Space glyphs
//   end a word too, so "1 3 9" in a narrow space reads "139".
// - A glyph that overlaps the one before by more than about 0.4 of the font size starts another line;
//   one whose baseline lies up to 0.5 of the larger font size above or below stays on the line (a
//   superscript, a raised accent).
// - An accent drawn over a letter (before or after it) is composed with it when the two have the
//   same font size, their middles lie within 0.3 of the letter's advance, and their baselines
//   within 0.4 of the font size: grave, diaeresis, macron, acute, cedilla, circumflex, caron, breve,
//   dot above, ring above, tilde and double acute (the spacing forms, U+0060, U+00A8, ...). The
//   letter is then followed by the combining mark, which the text composes ("e" and an acute read
//   "é"). Pieces of a line are ordered by position; the rewrite keeps drawing order and keeps pieces
//   that run backwards apart.
// - A line ending in U+002D is joined to the next line of its block with the hyphen dropped;
//   other line breaks read as a line break, which a viewer's find takes as a space.

namespace {

constexpr double kWordBreak = 0.1;        // of the font size
constexpr double kBaseBreak = 0.5;        // user space units
constexpr double kWordSpace = 0.03;       // of the line's font size
constexpr double kSingleLetterSpacing = 1.3;
constexpr double kSingleLetterMax = 0.4;  // of the font size
constexpr double kNewLineOverlap = 0.4;   // of the font size
constexpr double kAccentMid = 0.3;        // of the letter's advance
constexpr double kAccentBase = 0.4;       // of the font size

// Text readers join a line ending in U+002D (other hyphens and dashes stay, with a line break) to
// the next line of its block, dropping the hyphen and leaving no space: "fig-" over "ure" reads
// "figure", "well-" over "known" reads "wellknown"; other lines follow with a line break, which a
// viewer's find reads as a space. They keep lines up to about three font sizes apart in one block;
// the rewrite reads on only to lines at most two apart, since it must never take text that a
// reader keeps apart (where it joins less, the check refuses rather than leave data).
constexpr double kJoinedLineDrop = 2.0;
// Pieces whose baselines differ by no more than this (of the larger font size) share a line, as
// readers read a superscript or a raised accent on its line.
constexpr double kSameLine = 0.5;
// A gap this wide (in font sizes) is taken for the gutter between columns: the pieces stay apart.
constexpr double kColumnGap = 3.0;

// The combining mark readers put for a spacing accent, 0 for any other character.
char32_t combining_for(char32_t c) {
    static const std::pair<char32_t, char32_t> table[] = {
        {0x0060, 0x0300}, {0x00A8, 0x0308}, {0x00AF, 0x0304}, {0x00B4, 0x0301}, {0x00B8, 0x0327}, {0x02C6, 0x0302},
        {0x02C7, 0x030C}, {0x02D8, 0x0306}, {0x02D9, 0x0307}, {0x02DA, 0x030A}, {0x02DC, 0x0303}, {0x02DD, 0x030B}};
    for (auto [spacing, mark] : table)
        if (spacing == c) return mark;
    return 0;
}

// The one character a text holds, 0 when it holds none or more.
char32_t single_char(std::string_view text) {
    size_t pos = 0;
    if (text.empty()) return 0;
    char32_t c = next_code_point(text, pos);
    return pos == text.size() ? c : 0;
}

bool letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return c >= 0xC0 && c != 0xD7 && c != 0xF7 && !combining_for(c) && !is_unicode_white_space(c) &&
           !(c >= 0x2000 && c <= 0x206F);
}

bool is_space_text(std::string_view text) {
    if (text.size() == 1) return text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r');
    if (text.empty()) return false;
    for (size_t pos = 0; pos < text.size();)
        if (!is_unicode_white_space(next_code_point(text, pos))) return false;
    return true;
}

struct Placed {
    double x0 = 0, x1 = 0;
    std::string_view text;  // empty for a space glyph or an accent composed into another glyph
    int into = -1;          // the glyph an accent was composed into
    bool space = false;
};

// Whether a glyph's text may be a spacing accent: U+0060, U+00A8..U+00B8 or U+02C6..U+02DD.
bool maybe_accent(std::string_view t) {
    return (t.size() == 1 && t[0] == '`') || (t.size() == 2 && (uint8_t(t[0]) == 0xC2 || uint8_t(t[0]) == 0xCB));
}

// The first glyph that is neither a space nor an accent composed into another.
size_t first_letter(const std::vector<Placed>& p) {
    for (size_t i = 0; i < p.size(); ++i)
        if (!p[i].space && p[i].into < 0 && !p[i].text.empty()) return i;
    return 0;
}

bool accent_fits(const DrawnGlyph& accent, const Placed& pa, const DrawnGlyph& letter, const Placed& pl) {
    if (!accent.measured || !letter.measured || std::abs(accent.size - letter.size) > 0.01 * letter.size) return false;
    const double mid_delta = std::abs((pa.x0 + pa.x1) / 2 - (pl.x0 + pl.x1) / 2);
    return mid_delta < kAccentMid * std::abs(pl.x1 - pl.x0) && std::abs(accent.base - letter.base) < kAccentBase * letter.size;
}

// Composes accent glyph a with letter glyph l, when readers do.
// `composed` holds the texts of letters composed with their accents, which `p` points into.
void compose(const std::vector<DrawnGlyph>& g, std::vector<Placed>& p, std::vector<std::string>& composed, size_t a, size_t l) {
    if (!maybe_accent(g[a].text)) return;
    const char32_t mark = combining_for(single_char(g[a].text));
    if (!mark || p[l].into >= 0 || p[a].into >= 0 || !letter_or_digit(single_char(p[l].text))) return;
    if (!accent_fits(g[a], p[a], g[l], p[l])) return;
    std::string joined(p[l].text);
    append_utf8(joined, mark);
    if (composed.capacity() == 0) composed.reserve(g.size());  // the texts must not move
    composed.push_back(compose_nfc(joined));
    p[l].text = composed.back();
    p[a].text = {};
    p[a].into = static_cast<int>(l);
}

}  // namespace

LineText read_line(const std::vector<DrawnGlyph>& g) {
    std::vector<Placed> p(g.size());
    double x = 0;
    for (size_t i = 0; i < g.size(); ++i) {
        p[i].x0 = x + (i ? g[i].gap : 0);
        p[i].x1 = x = p[i].x0 + g[i].width;
        p[i].space = is_space_text(g[i].text);
        if (!p[i].space) p[i].text = g[i].text;
    }
    // In drawing order, as readers meet them: an accent after its letter, or a letter after its accent.
    std::vector<std::string> composed;
    for (size_t i = 1; i < g.size(); ++i) {
        compose(g, p, composed, i, i - 1);
        compose(g, p, composed, i - 1, i);
    }
    // The words: letters between gaps wider than a word break, space glyphs, overlaps, and changes
    // of font size or baseline.
    struct Join {
        size_t glyph;  // the glyph after the join
        double gap;
        bool breaks, newline;
        bool spaced;  // a space glyph of unknown width stands between: read as a space
    };
    std::vector<Join> joins;
    std::vector<size_t> word_len;
    int prev = -1;
    bool spaced = false, spaced_unmeasured = false;
    for (size_t i = 0; i < g.size(); ++i) {
        if (p[i].space) {
            spaced = true;
            spaced_unmeasured = spaced_unmeasured || !g[i].measured;
        }
        if (p[i].space || p[i].into >= 0 || p[i].text.empty()) continue;
        if (prev >= 0) {
            const double gap = p[i].x0 - p[prev].x1;
            const bool newline = gap < -kNewLineOverlap * g[prev].size;
            const bool breaks = spaced || newline || gap > kWordBreak * g[prev].size || g[i].size != g[prev].size ||
                                std::abs(g[i].base - g[prev].base) > kBaseBreak;
            joins.push_back({i, gap, breaks, newline, spaced_unmeasured});
            if (breaks) word_len.push_back(0);
        } else {
            word_len.push_back(0);
        }
        ++word_len.back();
        prev = static_cast<int>(i);
        spaced = spaced_unmeasured = false;
    }
    // Between words, the space readers read: wider than a small part of the line's font size, or
    // in a line of single letters, clearly wider than the least gap.
    const bool single_letters = word_len.size() > 1 && std::all_of(word_len.begin(), word_len.end(), [](size_t n) { return n == 1; });
    const double line_size = g.empty() ? 0 : g[first_letter(p)].size;
    double threshold = kWordSpace * line_size;
    if (single_letters) {
        double least = 1e300;
        for (const Join& j : joins) least = std::min(least, j.gap);
        threshold = std::min(kSingleLetterSpacing * least, kSingleLetterMax * line_size);
    }
    LineText out;
    out.ranges.assign(g.size(), {0, 0});
    out.text.reserve(2 * g.size() + 8);
    size_t next_join = 0;
    size_t space_from = 0;  // the first space glyph since the last letter
    for (size_t i = 0; i < g.size(); ++i) {
        if (next_join < joins.size() && joins[next_join].glyph == i) {
            const Join& j = joins[next_join++];
            const bool reads_space = !j.newline && (j.spaced || ((single_letters || j.breaks) && j.gap >= threshold));
            const auto at = static_cast<uint32_t>(out.text.size());
            if (j.newline) out.text += '\n';
            else if (reads_space) out.text += ' ';
            for (size_t s = space_from; s < i; ++s)
                if (p[s].space) out.ranges[s] = {at, static_cast<uint32_t>(out.text.size())};
        }
        if (p[i].space || p[i].into >= 0 || p[i].text.empty()) {
            if (!p[i].space && p[i].into < 0) out.ranges[i] = {uint32_t(out.text.size()), uint32_t(out.text.size())};
            continue;
        }
        const auto begin = static_cast<uint32_t>(out.text.size());
        out.text += p[i].text;
        out.ranges[i] = {begin, static_cast<uint32_t>(out.text.size())};
        space_from = i + 1;
    }
    // Space glyphs before the first letter or after the last read as nothing, at the line's ends.
    const auto end = static_cast<uint32_t>(out.text.size());
    for (size_t i = 0; i < g.size(); ++i) {
        if (p[i].into >= 0) out.ranges[i] = out.ranges[static_cast<size_t>(p[i].into)];
        else if (p[i].space && i >= space_from) out.ranges[i] = {end, end};
    }
    return out;
}

Follow follows(const Placement& prev, const Placement& next) {
    if (!prev.known || !next.known || prev.size <= 0) return Follow::unknown;
    if (std::abs(prev.ux - next.ux) > 1e-6 || std::abs(prev.uy - next.uy) > 1e-6) return Follow::apart;
    const double drop = prev.base - next.base;
    if (std::abs(drop) <= kSameLine * std::max(prev.size, next.size)) {
        if (!prev.end) return Follow::unknown;
        const double gap = next.start - *prev.end;
        // An overlap is read on: an accent is drawn over the letter before or after it, and readers
        // start a new line for any other glyph drawn far back (read_line does the same).
        return gap > kColumnGap * prev.size ? Follow::apart : Follow::same_line;
    }
    return drop > 0 && drop <= kJoinedLineDrop * prev.size ? Follow::next_line : Follow::apart;
}

bool cut_line_hyphen(LineText& line) {
    size_t cut = line.text.size();
    while (cut > 0) {
        size_t at = cut - 1;
        while (at > 0 && (uint8_t(line.text[at]) & 0xC0) == 0x80) --at;
        size_t pos = at;
        if (!is_unicode_white_space(next_code_point(line.text, pos))) break;
        cut = at;
    }
    if (cut == 0 || line.text[cut - 1] != '-') return false;
    const auto at = static_cast<uint32_t>(cut - 1);
    for (auto& [b, e] : line.ranges) {
        b = std::min(b, at);
        e = std::min(e, at);
    }
    line.text.resize(at);
    return true;
}

}  // namespace lumadoc::pdf
