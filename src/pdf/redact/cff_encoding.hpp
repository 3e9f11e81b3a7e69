// The built-in encoding and glyph names of a bare CFF font program (an embedded /Type1C stream).
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumadoc::pdf {

struct CffEncoding {
    bool standard_encoding = false;        // the program uses StandardEncoding
    std::array<std::string, 256> encoding;  // otherwise: glyph names with the slash; empty: not encoded
    std::set<std::string> glyphs;           // every glyph name the program holds, with the slash
};

// What the first font of the program says; nothing for a damaged program, a CID-keyed one or one
// in the expert encoding.
std::optional<CffEncoding> read_cff_encoding(std::string_view program);

}  // namespace lumadoc::pdf
