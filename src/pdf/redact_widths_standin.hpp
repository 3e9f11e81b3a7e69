// Stand-in for the glyph widths module being built beside this work (same interface, simple fonts,
// Type 3 and Identity CID fonts only); removed when that module is merged.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

namespace lumadoc::pdf {

class GlyphWidths {
public:
    virtual ~GlyphWidths() = default;
    // A code's width in text space per unit of font size; nothing when the font does not say.
    virtual std::optional<double> width(std::string_view code) const = 0;
    virtual bool vertical() const { return false; }
};

std::shared_ptr<const GlyphWidths> glyph_widths_for_font(QPDFObjectHandle font);

}  // namespace lumadoc::pdf
