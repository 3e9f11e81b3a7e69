// What a shown string says: font codes to text and back, for redaction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/redact/cmap.hpp"
#include "pdf/redact/glyph_names.hpp"

namespace lumadoc::pdf {

// One code of a shown string: its bytes in the string and the text it stands for in the
// decoded text (either range may be empty: a byte-order mark shows nothing).
struct ShownCode {
    uint32_t byte_begin = 0, byte_end = 0;
    uint32_t text_begin = 0, text_end = 0;
};

struct ShownText {
    std::string text;  // UTF-8
    std::vector<ShownCode> codes;
    int mode = 0;  // codec-private (the byte form of a string read without a font)
};

class FontCodec {
public:
    virtual ~FontCodec() = default;
    virtual ShownText decode(std::string_view bytes) const = 0;
    // The codes that draw text in this font, or nothing when some character has no drawable code.
    // `like` is a string decoded by this codec, for codecs whose form depends on the string.
    virtual std::optional<std::string> encode(std::string_view text, const ShownText& like) const = 0;
    // True when the codes are the font's own (not the plain-text reading of the bytes).
    virtual bool font_aware() const { return true; }
};

// The plain reading of string bytes used without a font (and for the information dictionary):
// FE FF UTF-16BE, else UTF-8 (a leading EF BB BF dropped), else PDFDocEncoding; each code keeps its bytes.
const FontCodec& plain_string_codec();

// The codec for a font dictionary: its ToUnicode CMap, its simple encoding with Differences or a
// predefined Unicode CMap; the plain reading when the font says nothing usable.
std::shared_ptr<const FontCodec> codec_for_font(QPDFObjectHandle font);


// The text as readers extract and search it: the Latin ligatures U+FB00..U+FB06 stand for their
// letters ("ffi" for U+FB03). Text extraction already gives the letters for glyphs named ff, fi, fl,
// ffi and ffl; the code points are expanded too, so that data drawn through a ToUnicode map to a
// ligature is found as well. Page text is matched and checked only in this form.
std::string expand_ligatures(std::string_view text);
// The same for a shown string: a ligature's code stands for all of its letters, so a match that
// covers only some of them takes the whole glyph.
ShownText expand_ligatures(ShownText shown);


}  // namespace lumadoc::pdf
