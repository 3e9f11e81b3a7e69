#include "pdf/redact/cff_encoding.hpp"

#include <cstdint>
#include <iterator>
#include <vector>

namespace lumadoc::pdf {

namespace {

// The names every CFF program may use by number (string ids 0 to 390).
constexpr std::string_view kStandardStrings[] = {
    ".notdef", "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two",
    "three", "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater",
    "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    "quoteleft", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t",
    "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", "exclamdown", "cent", "sterling",
    "fraction", "yen", "florin", "section", "currency", "quotesingle", "quotedblleft", "guillemotleft",
    "guilsinglleft", "guilsinglright", "fi", "fl", "endash", "dagger", "daggerdbl", "periodcentered", "paragraph",
    "bullet", "quotesinglbase", "quotedblbase", "quotedblright", "guillemotright", "ellipsis", "perthousand",
    "questiondown", "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent", "dieresis", "ring",
    "cedilla", "hungarumlaut", "ogonek", "caron", "emdash", "AE", "ordfeminine", "Lslash", "Oslash", "OE",
    "ordmasculine", "ae", "dotlessi", "lslash", "oslash", "oe", "germandbls", "onesuperior", "logicalnot", "mu",
    "trademark", "Eth", "onehalf", "plusminus", "Thorn", "onequarter", "divide", "brokenbar", "degree", "thorn",
    "threequarters", "twosuperior", "registered", "minus", "eth", "multiply", "threesuperior", "copyright",
    "Aacute", "Acircumflex", "Adieresis", "Agrave", "Aring", "Atilde", "Ccedilla", "Eacute", "Ecircumflex",
    "Edieresis", "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave", "Ntilde", "Oacute", "Ocircumflex",
    "Odieresis", "Ograve", "Otilde", "Scaron", "Uacute", "Ucircumflex", "Udieresis", "Ugrave", "Yacute",
    "Ydieresis", "Zcaron", "aacute", "acircumflex", "adieresis", "agrave", "aring", "atilde", "ccedilla", "eacute",
    "ecircumflex", "edieresis", "egrave", "iacute", "icircumflex", "idieresis", "igrave", "ntilde", "oacute",
    "ocircumflex", "odieresis", "ograve", "otilde", "scaron", "uacute", "ucircumflex", "udieresis", "ugrave",
    "yacute", "ydieresis", "zcaron", "exclamsmall", "Hungarumlautsmall", "dollaroldstyle", "dollarsuperior",
    "ampersandsmall", "Acutesmall", "parenleftsuperior", "parenrightsuperior", "twodotenleader", "onedotenleader",
    "zerooldstyle", "oneoldstyle", "twooldstyle", "threeoldstyle", "fouroldstyle", "fiveoldstyle", "sixoldstyle",
    "sevenoldstyle", "eightoldstyle", "nineoldstyle", "commasuperior", "threequartersemdash", "periodsuperior",
    "questionsmall", "asuperior", "bsuperior", "centsuperior", "dsuperior", "esuperior", "isuperior", "lsuperior",
    "msuperior", "nsuperior", "osuperior", "rsuperior", "ssuperior", "tsuperior", "ff", "ffi", "ffl",
    "parenleftinferior", "parenrightinferior", "Circumflexsmall", "hyphensuperior", "Gravesmall", "Asmall",
    "Bsmall", "Csmall", "Dsmall", "Esmall", "Fsmall", "Gsmall", "Hsmall", "Ismall", "Jsmall", "Ksmall", "Lsmall",
    "Msmall", "Nsmall", "Osmall", "Psmall", "Qsmall", "Rsmall", "Ssmall", "Tsmall", "Usmall", "Vsmall", "Wsmall",
    "Xsmall", "Ysmall", "Zsmall", "colonmonetary", "onefitted", "rupiah", "Tildesmall", "exclamdownsmall",
    "centoldstyle", "Lslashsmall", "Scaronsmall", "Zcaronsmall", "Dieresissmall", "Brevesmall", "Caronsmall",
    "Dotaccentsmall", "Macronsmall", "figuredash", "hypheninferior", "Ogoneksmall", "Ringsmall", "Cedillasmall",
    "questiondownsmall", "oneeighth", "threeeighths", "fiveeighths", "seveneighths", "onethird", "twothirds",
    "zerosuperior", "foursuperior", "fivesuperior", "sixsuperior", "sevensuperior", "eightsuperior",
    "ninesuperior", "zeroinferior", "oneinferior", "twoinferior", "threeinferior", "fourinferior", "fiveinferior",
    "sixinferior", "seveninferior", "eightinferior", "nineinferior", "centinferior", "dollarinferior",
    "periodinferior", "commainferior", "Agravesmall", "Aacutesmall", "Acircumflexsmall", "Atildesmall",
    "Adieresissmall", "Aringsmall", "AEsmall", "Ccedillasmall", "Egravesmall", "Eacutesmall", "Ecircumflexsmall",
    "Edieresissmall", "Igravesmall", "Iacutesmall", "Icircumflexsmall", "Idieresissmall", "Ethsmall",
    "Ntildesmall", "Ogravesmall", "Oacutesmall", "Ocircumflexsmall", "Otildesmall", "Odieresissmall", "OEsmall",
    "Oslashsmall", "Ugravesmall", "Uacutesmall", "Ucircumflexsmall", "Udieresissmall", "Yacutesmall",
    "Thornsmall", "Ydieresissmall", "001.000", "001.001", "001.002", "001.003", "Black", "Bold", "Book", "Light",
    "Medium", "Regular", "Roman", "Semibold"};
static_assert(std::size(kStandardStrings) == 391);

// Every read is checked against the program's end; a failed one marks the whole reading bad.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    void seek(size_t p) {
        if (p > s_.size()) ok_ = false;
        else pos_ = p;
    }
    uint32_t card(size_t n) {  // big-endian, 1 to 4 bytes
        if (!ok_ || n > s_.size() - pos_) {
            ok_ = false;
            return 0;
        }
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | uint8_t(s_[pos_++]);
        return v;
    }
    std::string_view bytes(size_t from, size_t to) {
        if (!ok_ || from > to || to > s_.size()) {
            ok_ = false;
            return {};
        }
        return s_.substr(from, to - from);
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// An INDEX at the reader's position: its entries, the reader left after it.
std::vector<std::string_view> read_index(Reader& r) {
    std::vector<std::string_view> out;
    const uint32_t count = r.card(2);
    if (count == 0) return out;
    const uint32_t off_size = r.card(1);
    if (off_size < 1 || off_size > 4) {
        r.seek(SIZE_MAX);
        return out;
    }
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i <= count && r.ok(); ++i) offsets.push_back(r.card(off_size));
    if (!r.ok()) return out;
    const size_t base = r.pos() - 1;  // offsets count from 1
    for (uint32_t i = 0; i < count; ++i) {
        if (offsets[i] < 1 || offsets[i] > offsets[i + 1]) {
            r.seek(SIZE_MAX);
            return {};
        }
        out.push_back(r.bytes(base + offsets[i], base + offsets[i + 1]));
    }
    r.seek(base + offsets[count]);
    return out;
}

struct TopDict {
    long charset = 0, encoding = 0, char_strings = -1;
    bool cid_keyed = false;
};

// The operators of the Top DICT that locate the charset, the encoding and the glyphs.
std::optional<TopDict> read_top_dict(std::string_view d) {
    TopDict out;
    std::vector<long> operands;
    for (size_t i = 0; i < d.size();) {
        const uint8_t b = uint8_t(d[i++]);
        auto need = [&](size_t n) { return n <= d.size() - i; };
        if (b <= 21) {
            int op = b;
            if (b == 12) {
                if (!need(1)) return std::nullopt;
                op = 1200 + uint8_t(d[i++]);
            }
            const long last = operands.empty() ? 0 : operands.back();
            if (op == 15) out.charset = last;
            else if (op == 16) out.encoding = last;
            else if (op == 17) out.char_strings = last;
            else if (op == 1230) out.cid_keyed = true;  // ROS
            operands.clear();
        } else if (b == 28 || b == 29) {
            const size_t n = b == 28 ? 2 : 4;
            if (!need(n)) return std::nullopt;
            uint32_t v = 0;
            for (size_t k = 0; k < n; ++k) v = (v << 8) | uint8_t(d[i++]);
            operands.push_back(n == 2 ? long(int16_t(v)) : long(int32_t(v)));
        } else if (b == 30) {  // a real: nibbles up to an 0xF one; offsets are never real
            while (i < d.size() && (uint8_t(d[i]) & 0x0F) != 0x0F && (uint8_t(d[i]) >> 4) != 0x0F) ++i;
            if (i++ >= d.size()) return std::nullopt;
            operands.push_back(0);
        } else if (b >= 32 && b <= 246) {
            operands.push_back(long(b) - 139);
        } else if (b >= 247 && b <= 254) {
            if (!need(1)) return std::nullopt;
            const long w = (long(b) - (b <= 250 ? 247 : 251)) * 256 + uint8_t(d[i++]) + 108;
            operands.push_back(b <= 250 ? w : -w);
        } else {
            return std::nullopt;  // reserved
        }
    }
    return out;
}

// The glyph id to string id list: glyph 0 is .notdef; ISOAdobe for offset 0.
std::vector<uint32_t> read_charset(Reader& r, long offset, size_t glyphs) {
    std::vector<uint32_t> sids{0};
    if (offset == 0) {
        for (uint32_t g = 1; g < glyphs && g <= 228; ++g) sids.push_back(g);
        return sids;
    }
    if (offset <= 2) {  // the expert charsets
        r.seek(SIZE_MAX);
        return {};
    }
    r.seek(static_cast<size_t>(offset));
    const uint32_t format = r.card(1);
    while (r.ok() && sids.size() < glyphs) {
        if (format == 0) {
            sids.push_back(r.card(2));
            continue;
        }
        if (format != 1 && format != 2) {
            r.seek(SIZE_MAX);
            break;
        }
        const uint32_t first = r.card(2), left = r.card(format == 1 ? 1 : 2);
        for (uint32_t k = 0; k <= left && sids.size() < glyphs && r.ok(); ++k) sids.push_back(first + k);
    }
    return sids;
}

// Code to glyph id from a custom encoding (format 0 or 1, with supplements naming string ids).
bool read_custom_encoding(Reader& r, long offset, size_t glyphs, std::array<long, 256>& gid,
                          std::vector<std::pair<uint8_t, uint32_t>>& supplements) {
    r.seek(static_cast<size_t>(offset));
    const uint32_t format = r.card(1);
    const uint32_t n = r.card(1);
    uint32_t next = 1;
    for (uint32_t k = 0; k < n && r.ok(); ++k) {
        if ((format & 0x7F) == 0) {
            gid[r.card(1) & 0xFF] = next++;
        } else if ((format & 0x7F) == 1) {
            const uint32_t first = r.card(1), left = r.card(1);
            for (uint32_t c = first; c <= first + left && c < 256; ++c) gid[c] = next++;
        } else {
            return false;
        }
    }
    if (format & 0x80) {
        const uint32_t sups = r.card(1);
        for (uint32_t k = 0; k < sups && r.ok(); ++k) {
            const auto code = static_cast<uint8_t>(r.card(1));
            supplements.emplace_back(code, r.card(2));
        }
    }
    for (long& g : gid)
        if (g >= long(glyphs)) g = -1;
    return r.ok();
}

}  // namespace

std::optional<CffEncoding> read_cff_encoding(std::string_view program) {
    Reader r(program);
    if (r.card(1) != 1) return std::nullopt;  // major version
    r.card(1);
    const uint32_t header = r.card(1);
    r.seek(header);
    read_index(r);  // names
    const std::vector<std::string_view> tops = read_index(r);
    const std::vector<std::string_view> strings = read_index(r);
    if (!r.ok() || tops.empty()) return std::nullopt;
    const std::optional<TopDict> top = read_top_dict(tops.front());
    if (!top || top->cid_keyed || top->char_strings <= 0 || top->encoding == 1 || top->charset < 0 || top->encoding < 0)
        return std::nullopt;
    r.seek(static_cast<size_t>(top->char_strings));
    const size_t glyphs = read_index(r).size();
    if (!r.ok() || glyphs == 0) return std::nullopt;
    const std::vector<uint32_t> sids = read_charset(r, top->charset, glyphs);
    if (!r.ok()) return std::nullopt;
    auto name = [&](uint32_t sid) -> std::optional<std::string> {
        if (sid < std::size(kStandardStrings)) return "/" + std::string(kStandardStrings[sid]);
        if (sid - std::size(kStandardStrings) < strings.size())
            return "/" + std::string(strings[sid - std::size(kStandardStrings)]);
        return std::nullopt;
    };
    CffEncoding out;
    std::vector<std::string> glyph_names;
    for (uint32_t sid : sids) {
        auto n = name(sid);
        if (!n) return std::nullopt;
        out.glyphs.insert(*n);
        glyph_names.push_back(std::move(*n));
    }
    if (top->encoding == 0) {
        out.standard_encoding = true;
        return out;
    }
    std::array<long, 256> gid;
    gid.fill(-1);
    std::vector<std::pair<uint8_t, uint32_t>> supplements;
    if (!read_custom_encoding(r, top->encoding, glyph_names.size(), gid, supplements)) return std::nullopt;
    for (int c = 0; c < 256; ++c)
        if (gid[c] > 0) out.encoding[c] = glyph_names[static_cast<size_t>(gid[c])];
    for (const auto& [code, sid] : supplements) {
        auto n = name(sid);
        if (!n) return std::nullopt;
        out.encoding[code] = std::move(*n);
    }
    return out;
}

}  // namespace lumadoc::pdf
