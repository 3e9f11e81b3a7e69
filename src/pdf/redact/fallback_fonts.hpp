// The standard fonts a replacement is drawn in where the page's own font cannot draw it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/redact.hpp"
#include "pdf/redact/font.hpp"
#include "pdf/redact/glyph_widths.hpp"

namespace lumadoc::pdf {

// What the rewrite reads of a font: its codes' text and its glyph widths.
struct FontReading {
    std::shared_ptr<const FontCodec> codec;
    std::shared_ptr<const GlyphWidths> widths;
};
using CodecCache = std::map<QPDFObjGen, std::shared_ptr<FontReading>>;

// The standard fonts in which a replacement is shown where the page's own font lacks its letters
// (a subset holds only the glyphs the document used): added once to the document, and to a
// page's resources under a name the page does not use yet.
class FallbackFonts {
public:
    FallbackFonts(QPDF& q, const std::vector<RedactRule>& rules, std::string_view replacement)
        : q_(q), rules_(rules), replacement_(replacement) {}

    void start_page(QPDFObjGen page);
    // The name the page's content uses for the Latin (Helvetica) or Chinese (STSong-Light) font.
    const std::string& name(bool cjk);
    // Adds the fonts the page's content came to use to a resources object of the page's own.
    void attach(QPDFObjectHandle page);
    // Whether any page came to show the replacement in a standard font.
    bool used() const { return used_; }

    // A text's codes in the font: WinAnsi bytes for Helvetica (the text holds Latin-1 only), UTF-16
    // for STSong-Light.
    static std::string bytes(std::string_view text, bool cjk);
    const FontCodec& codec(bool cjk);
    const GlyphWidths& widths(bool cjk);

private:
    // The font, added to the document on first use; our Helvetica carries its widths.
    QPDFObjectHandle font(bool cjk);
    void read(bool cjk);

    // A name no rule matches, or the check would find the data in it.
    std::string fresh_name(bool cjk) const;

    QPDF& q_;
    const std::vector<RedactRule>& rules_;
    std::string_view replacement_;
    QPDFObjGen page_;
    std::string names_[2];
    std::optional<QPDFObjGen> fonts_[2];
    FontReading readings_[2];
    bool used_ = false;
};

}  // namespace lumadoc::pdf
