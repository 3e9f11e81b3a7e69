// How far each glyph of a shown string moves the pen: a font's widths and the text state.
//
// One home for glyph widths: simple fonts' /FirstChar, /Widths and /MissingWidth, CID fonts' /W and
// /DW (codes to CIDs through Identity, an embedded CMap, or a predefined CMap as poppler's data gives
// it, Adobe-GB1's Unicode CMaps' proportional ASCII even without that data), Type 3 widths through their /FontMatrix, and the standard fonts'
// metrics where a font names one and gives no /Widths. Codes are split by the font's codec
// (FontCodec::decode); a width the font does not give is reported as unknown, never guessed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace lumadoc::pdf {

// The text state that spaces glyphs: Tfs, Tc, Tw and Tz (as a fraction: 100 Tz is 1).
struct TextSpacing {
    double font_size = 0;
    double char_spacing = 0;
    double word_spacing = 0;
    double horizontal_scale = 1;
};

class GlyphWidths {
public:
    virtual ~GlyphWidths() = default;
    // A code's width in text space per unit of font size (the font's thousandths over 1000, or a
    // Type 3 width through its matrix); nothing when the font does not say.
    virtual std::optional<double> width(std::string_view code) const = 0;
    // True for vertical writing: glyphs advance down the page, which these widths do not measure.
    virtual bool vertical() const { return false; }

    // The pen's move along the line after one code, in unscaled text space:
    // (w * Tfs + Tc + Tw) * Th, with Tw only for the single-byte code 32.
    std::optional<double> advance(std::string_view code, const TextSpacing& s) const;
    // The same for every code of a shown string (its bytes and the codec's split, as byte ranges);
    // nothing when any code's width is unknown.
    std::optional<std::vector<double>> advances(std::string_view bytes,
                                                const std::vector<std::pair<size_t, size_t>>& codes,
                                                const TextSpacing& s) const;
};

// The widths of a font dictionary; a font that gives none answers unknown for every code.
std::shared_ptr<const GlyphWidths> glyph_widths_for_font(QPDFObjectHandle font);

// A TJ number's move of the pen in unscaled text space (a positive number moves it back), and
// the number that makes a move; nothing when the font size or the scaling is zero.
double tj_displacement(double number, const TextSpacing& s);
std::optional<double> tj_number_for(double displacement, const TextSpacing& s);

// Gives a Helvetica font dictionary under WinAnsiEncoding its /FirstChar 32, /LastChar 255 and
// /Widths, so that every viewer spaces the text drawn in it alike (codes it never draws get 0).
void add_helvetica_widths(QPDFObjectHandle font);

}  // namespace lumadoc::pdf
