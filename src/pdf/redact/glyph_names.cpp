#include "pdf/redact/glyph_names.hpp"

#include <unordered_map>

#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

std::string utf8_of(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// ---- glyph names -------------------------------------------------------------------------

const char* const kAsciiNames[95] = {
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one",
    "two", "three", "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less",
    "equal", "greater", "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",
    "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash",
    "bracketright", "asciicircum", "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i",
    "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft",
    "bar", "braceright", "asciitilde"};

const char* const kLatin1Names[96] = {
    "nbspace", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section", "dieresis",
    "copyright", "ordfeminine", "guillemotleft", "logicalnot", "sfthyphen", "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
    "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters",
    "questiondown", "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis", "Eth",
    "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply", "Oslash", "Ugrave",
    "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls", "agrave", "aacute",
    "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla", "egrave", "eacute", "ecircumflex",
    "edieresis", "igrave", "iacute", "icircumflex", "idieresis", "eth", "ntilde", "ograve", "oacute",
    "ocircumflex", "otilde", "odieresis", "divide", "oslash", "ugrave", "uacute", "ucircumflex",
    "udieresis", "yacute", "thorn", "ydieresis"};

struct NamedChar {
    const char* name;
    char32_t c;
};

const NamedChar kOtherNames[] = {
    {"quoteright", 0x2019}, {"quoteleft", 0x2018}, {"Euro", 0x20AC}, {"quotesinglbase", 0x201A},
    {"florin", 0x0192}, {"quotedblbase", 0x201E}, {"ellipsis", 0x2026}, {"dagger", 0x2020},
    {"daggerdbl", 0x2021}, {"circumflex", 0x02C6}, {"perthousand", 0x2030}, {"Scaron", 0x0160},
    {"guilsinglleft", 0x2039}, {"OE", 0x0152}, {"Zcaron", 0x017D}, {"quotedblleft", 0x201C},
    {"quotedblright", 0x201D}, {"bullet", 0x2022}, {"endash", 0x2013}, {"emdash", 0x2014},
    {"tilde", 0x02DC}, {"trademark", 0x2122}, {"scaron", 0x0161}, {"guilsinglright", 0x203A},
    {"oe", 0x0153}, {"zcaron", 0x017E}, {"Ydieresis", 0x0178}, {"fraction", 0x2044}, {"fi", 0xFB01},
    {"fl", 0xFB02}, {"ff", 0xFB00}, {"ffi", 0xFB03}, {"ffl", 0xFB04}, {"dotlessi", 0x0131},
    {"breve", 0x02D8}, {"dotaccent", 0x02D9}, {"ring", 0x02DA}, {"hungarumlaut", 0x02DD},
    {"ogonek", 0x02DB}, {"caron", 0x02C7}, {"Lslash", 0x0141}, {"lslash", 0x0142}, {"minus", 0x2212},
    {"nonbreakingspace", 0x00A0}, {"softhyphen", 0x00AD}, {"middot", 0x00B7}, {"notequal", 0x2260},
    {"infinity", 0x221E}, {"lessequal", 0x2264}, {"greaterequal", 0x2265}, {"partialdiff", 0x2202},
    {"summation", 0x2211}, {"product", 0x220F}, {"pi", 0x03C0}, {"integral", 0x222B}, {"Omega", 0x2126},
    {"radical", 0x221A}, {"approxequal", 0x2248}, {"Delta", 0x2206}, {"lozenge", 0x25CA},
    {"dotlessj", 0xF6BE} /* the private-use code readers give it */, {"Gbreve", 0x011E}, {"gbreve", 0x011F},
    {"Idotaccent", 0x0130},
    {"Scedilla", 0x015E}, {"scedilla", 0x015F}, {"Cacute", 0x0106}, {"cacute", 0x0107},
    {"Ccaron", 0x010C}, {"ccaron", 0x010D}, {"dcroat", 0x0111}, {"Dcroat", 0x0110}, {"Nacute", 0x0143},
    {"nacute", 0x0144}, {"Sacute", 0x015A}, {"sacute", 0x015B}, {"Zacute", 0x0179}, {"zacute", 0x017A},
    {"Zdotaccent", 0x017B}, {"zdotaccent", 0x017C}, {"Aogonek", 0x0104}, {"aogonek", 0x0105},
    {"Eogonek", 0x0118}, {"eogonek", 0x0119}, {"Ecaron", 0x011A}, {"ecaron", 0x011B}, {"Rcaron", 0x0158},
    {"rcaron", 0x0159}, {"Uring", 0x016E}, {"uring", 0x016F}, {"Ohungarumlaut", 0x0150},
    {"ohungarumlaut", 0x0151}, {"Uhungarumlaut", 0x0170}, {"uhungarumlaut", 0x0171}, {"Tcaron", 0x0164},
    {"tcaron", 0x0165}, {"Ncaron", 0x0147}, {"ncaron", 0x0148}, {"Dcaron", 0x010E}, {"dcaron", 0x010F},
    {"Lcaron", 0x013D}, {"lcaron", 0x013E}, {"Amacron", 0x0100}, {"amacron", 0x0101},
    {"Emacron", 0x0112}, {"emacron", 0x0113}, {"Imacron", 0x012A}, {"imacron", 0x012B},
    {"Omacron", 0x014C}, {"omacron", 0x014D}, {"Umacron", 0x016A}, {"umacron", 0x016B},
};

const NamedChar kTypesetNames[] = {
#include "pdf/redact/glyph_names.inc"
};

const std::unordered_map<std::string_view, char32_t>& glyph_table() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, char32_t>();
        for (int i = 0; i < 95; ++i) t->emplace(kAsciiNames[i], char32_t(0x20 + i));
        for (int i = 0; i < 96; ++i) t->emplace(kLatin1Names[i], char32_t(0xA0 + i));
        for (const auto& n : kOtherNames) t->emplace(n.name, n.c);
        for (const auto& n : kTypesetNames) t->emplace(n.name, n.c);
        return t;
    }();
    return *table;
}

bool parse_hex_run(std::string_view s, std::u32string& out, size_t group) {
    if (s.empty() || s.size() % group != 0) return false;
    for (size_t i = 0; i < s.size(); i += group) {
        char32_t v = 0;
        for (size_t k = 0; k < group; ++k) {
            char ch = s[i + k];
            int d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<char32_t>(d);
        }
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        out.push_back(v);
    }
    return true;
}

std::string glyph_component_text(std::string_view name) {
    const auto& t = glyph_table();
    if (auto it = t.find(name); it != t.end()) return utf8_of(it->second);
    std::u32string cps;
    if (name.size() > 3 && name.substr(0, 3) == "uni" && parse_hex_run(name.substr(3), cps, 4)) {
    } else if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && parse_hex_run(name.substr(1), cps, name.size() - 1)) {
    } else {
        return {};
    }
    std::string out;
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

}  // namespace

// "/A" for A, "/bracketleft" for [: the name a font program usually gives the character's glyph.
std::string standard_glyph_name(std::string_view text) {
    static const auto* names = [] {
        // The first name listed for a character wins (periodcentered before middot).
        auto* m = new std::unordered_map<char32_t, std::string>();
        for (int i = 0; i < 95; ++i) m->emplace(char32_t(0x20 + i), "/" + std::string(kAsciiNames[i]));
        for (int i = 0; i < 96; ++i) m->emplace(char32_t(0xA0 + i), "/" + std::string(kLatin1Names[i]));
        for (const auto& n : kOtherNames) m->emplace(n.c, "/" + std::string(n.name));
        for (const auto& n : kTypesetNames) m->emplace(n.c, "/" + std::string(n.name));
        return m;
    }();
    size_t pos = 0;
    if (text.empty()) return {};
    char32_t c = next_code_point(text, pos);
    if (pos != text.size()) return {};
    if (auto it = names->find(c); it != names->end()) return it->second;
    return {};
}

std::string glyph_name_text(std::string_view name) {
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.empty()) return {};
    std::string out;
    while (!name.empty()) {
        size_t us = name.find('_');
        std::string part = glyph_component_text(name.substr(0, us));
        if (part.empty()) return {};
        out += part;
        if (us == std::string_view::npos) break;
        name.remove_prefix(us + 1);
    }
    return out;
}

}  // namespace lumadoc::pdf
