// Embedded Type 1 and bare CFF font programs, read for what they say of their own encoding.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace lumadoc::pdf {

// What an embedded Type 1 program says about itself: its built-in encoding and the glyphs it holds.
struct Type1Program {
    bool standard_encoding = false;
    std::array<std::string, 256> encoding;  // glyph names with the slash; empty: not encoded
    std::optional<std::set<std::string>> glyphs;
};

// A Type 1 program (PFA, PFB or the clear and encrypted parts of FontFile); nothing when unreadable.
std::optional<Type1Program> read_type1_program(QPDFObjectHandle font_file);
// A bare CFF program: its built-in encoding and glyph names read as a Type 1 program's.
std::optional<Type1Program> read_type1c_program(QPDFObjectHandle font_file);

}  // namespace lumadoc::pdf
