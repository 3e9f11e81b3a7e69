#include "pdf/redact/font.hpp"

#include <cctype>
#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <unordered_map>

#include "pdf/redact/cmap.hpp"
#include "pdf/redact/glyph_names.hpp"
#include "pdf/redact/type1_program.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

std::string utf8_of(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// ---- encodings -----------------------------------------------------------------------------

using CodeTable = std::array<char32_t, 256>;  // 0: no character

const uint16_t kWinAnsiHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                   0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                   0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

const uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x00A4, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

struct CodeChar {
    uint8_t code;
    char32_t c;
};

// StandardEncoding above ASCII.
const CodeChar kStandardHigh[] = {
    {0xA1, 0x00A1}, {0xA2, 0x00A2}, {0xA3, 0x00A3}, {0xA4, 0x2044}, {0xA5, 0x00A5}, {0xA6, 0x0192},
    {0xA7, 0x00A7}, {0xA8, 0x00A4}, {0xA9, 0x0027}, {0xAA, 0x201C}, {0xAB, 0x00AB}, {0xAC, 0x2039},
    {0xAD, 0x203A}, {0xAE, 0xFB01}, {0xAF, 0xFB02}, {0xB1, 0x2013}, {0xB2, 0x2020}, {0xB3, 0x2021},
    {0xB4, 0x00B7}, {0xB6, 0x00B6}, {0xB7, 0x2022}, {0xB8, 0x201A}, {0xB9, 0x201E}, {0xBA, 0x201D},
    {0xBB, 0x00BB}, {0xBC, 0x2026}, {0xBD, 0x2030}, {0xBF, 0x00BF}, {0xC1, 0x0060}, {0xC2, 0x00B4},
    {0xC3, 0x02C6}, {0xC4, 0x02DC}, {0xC5, 0x00AF}, {0xC6, 0x02D8}, {0xC7, 0x02D9}, {0xC8, 0x00A8},
    {0xCA, 0x02DA}, {0xCB, 0x00B8}, {0xCD, 0x02DD}, {0xCE, 0x02DB}, {0xCF, 0x02C7}, {0xD0, 0x2014},
    {0xE1, 0x00C6}, {0xE3, 0x00AA}, {0xE8, 0x0141}, {0xE9, 0x00D8}, {0xEA, 0x0152}, {0xEB, 0x00BA},
    {0xF1, 0x00E6}, {0xF5, 0x0131}, {0xF8, 0x0142}, {0xF9, 0x00F8}, {0xFA, 0x0153}, {0xFB, 0x00DF}};

enum class BaseEncoding { None, Standard, WinAnsi, MacRoman };

CodeTable make_table(BaseEncoding which) {
    CodeTable t{};
    if (which == BaseEncoding::None) return t;
    for (int c = 0x20; c < 0x7F; ++c) t[c] = char32_t(c);
    switch (which) {
        case BaseEncoding::Standard:
            t[0x27] = 0x2019;
            t[0x60] = 0x2018;
            for (const auto& e : kStandardHigh) t[e.code] = e.c;
            break;
        case BaseEncoding::WinAnsi:
            for (int i = 0; i < 32; ++i) t[0x80 + i] = kWinAnsiHigh[i];
            for (int c = 0xA0; c <= 0xFF; ++c) t[c] = char32_t(c);
            // Text readers name 0xAD "hyphen" here, not the soft hyphen, and so read it as "-"
            // (joining it at a line end as they do "-").
            t[0xAD] = U'-';
            break;
        case BaseEncoding::MacRoman:
            for (int i = 0; i < 128; ++i) t[0x80 + i] = kMacRomanHigh[i];
            break;
        case BaseEncoding::None:
            break;
    }
    return t;
}

std::optional<BaseEncoding> encoding_by_name(const std::string& name) {
    if (name == "/WinAnsiEncoding") return BaseEncoding::WinAnsi;
    if (name == "/MacRomanEncoding") return BaseEncoding::MacRoman;
    if (name == "/StandardEncoding") return BaseEncoding::Standard;
    return std::nullopt;
}

// ---- UTF-16 ------------------------------------------------------------------------------------

void append_utf16be(std::string& out, char32_t c) {
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    };
    if (c >= 0x10000) {
        c -= 0x10000;
        unit(0xD800 + (c >> 10));
        unit(0xDC00 + (c & 0x3FF));
    } else {
        unit(c);
    }
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
    return out;
}

// The one code point of a text, or 0 when it holds none or several.
char32_t single_code_point(std::string_view text) {
    size_t pos = 0;
    if (text.empty()) return 0;
    char32_t c = next_code_point(text, pos);
    return pos == text.size() ? c : 0;
}

// ---- plain reading -------------------------------------------------------------------------------

enum PlainMode { kUtf16 = 0, kUtf8 = 1, kPdfDoc = 2 };

const std::array<std::string, 256>& pdf_doc_texts() {
    static const auto* t = [] {
        auto* a = new std::array<std::string, 256>();
        for (int b = 0; b < 256; ++b) {
            char ch = static_cast<char>(b);
            (*a)[b] = pdf_doc_encoding_to_utf8(std::string_view(&ch, 1));
        }
        return a;
    }();
    return *t;
}

class PlainCodec final : public FontCodec {
public:
    ShownText decode(std::string_view b) const override {
        ShownText out;
        auto add = [&](size_t b0, size_t b1, std::string_view text) {
            uint32_t t0 = static_cast<uint32_t>(out.text.size());
            out.text += text;
            out.codes.push_back({uint32_t(b0), uint32_t(b1), t0, static_cast<uint32_t>(out.text.size())});
        };
        if (b.size() >= 2 && b[0] == '\xFE' && b[1] == '\xFF') {
            out.mode = kUtf16;
            add(0, 2, {});
            size_t n = b.size() & ~size_t{1};
            for (size_t i = 2; i < n;) {
                size_t len = 2;
                char32_t u = (char32_t(uint8_t(b[i])) << 8) | uint8_t(b[i + 1]);
                if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
                    char32_t lo = (char32_t(uint8_t(b[i + 2])) << 8) | uint8_t(b[i + 3]);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) len = 4;
                }
                add(i, i + len, utf16be_text(b.substr(i, len)));
                i += len;
            }
            if (n < b.size()) add(n, b.size(), {});
            return out;
        }
        size_t start = 0;
        if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") {
            add(0, 3, {});
            start = 3;
        }
        std::string_view rest = b.substr(start);
        if (is_valid_utf8(rest)) {
            out.mode = kUtf8;
            for (size_t pos = 0; pos < rest.size();) {
                size_t p0 = pos;
                next_code_point(rest, pos);
                add(start + p0, start + pos, rest.substr(p0, pos - p0));
            }
        } else {
            out.mode = kPdfDoc;
            const auto& t = pdf_doc_texts();
            for (size_t i = 0; i < rest.size(); ++i) add(start + i, start + i + 1, t[uint8_t(rest[i])]);
        }
        return out;
    }

    std::optional<std::string> encode(std::string_view text, const ShownText& like) const override {
        if (like.mode == kUtf8) return std::string(text);
        std::string out;
        if (like.mode == kUtf16) {
            for (char32_t c : code_points(text)) append_utf16be(out, c);
            return out;
        }
        static const auto* reverse = [] {
            auto* m = new std::unordered_map<std::string, char>();
            const auto& t = pdf_doc_texts();
            for (int b = 255; b >= 0; --b)
                if (t[b] != "\xEF\xBF\xBD") (*m)[t[b]] = static_cast<char>(b);
            return m;
        }();
        for (size_t pos = 0; pos < text.size();) {
            size_t p0 = pos;
            next_code_point(text, pos);
            auto it = reverse->find(std::string(text.substr(p0, pos - p0)));
            if (it == reverse->end()) return std::nullopt;
            out.push_back(it->second);
        }
        return out;
    }

    bool font_aware() const override { return false; }
};

}  // namespace

namespace {

// U+FB00..U+FB06 are EF AC 80..86 in UTF-8; U+FB05 is the long s with t, read as "st".
constexpr std::string_view kLigaturePrefix = "\xEF\xAC";
constexpr std::string_view kLigatureLetters[7] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};

void append_expanded(std::string& out, std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        size_t at = text.find(kLigaturePrefix, pos);
        if (at == std::string_view::npos || at + 2 >= text.size()) {
            out.append(text.substr(pos));
            return;
        }
        const auto last = uint8_t(text[at + 2]);
        out.append(text.substr(pos, at - pos));
        if (last >= 0x80 && last <= 0x86) out.append(kLigatureLetters[last - 0x80]);
        else out.append(text.substr(at, 3));
        pos = at + 3;
    }
}

}  // namespace

std::string expand_ligatures(std::string_view text) {
    std::string out;
    if (text.find(kLigaturePrefix) == std::string_view::npos) return std::string(text);
    out.reserve(text.size() + 8);
    append_expanded(out, text);
    return out;
}

ShownText expand_ligatures(ShownText shown) {
    if (shown.text.find(kLigaturePrefix) == std::string::npos) return shown;
    std::string text;
    text.reserve(shown.text.size() + 8);
    for (ShownCode& c : shown.codes) {
        const auto begin = static_cast<uint32_t>(text.size());
        append_expanded(text, std::string_view(shown.text).substr(c.text_begin, c.text_end - c.text_begin));
        c.text_begin = begin;
        c.text_end = static_cast<uint32_t>(text.size());
    }
    shown.text = std::move(text);
    return shown;
}



namespace {

// How a composite font splits its string into codes.
enum class CodeSplit { Fixed2, Utf16, Codespace };

struct FontFacts {
    bool embedded = false;
    bool subset = false;
    std::optional<std::set<std::string>> charset;  // glyph names a Type 1 subset says it holds
    std::optional<Type1Program> program;           // an embedded Type 1 or bare CFF program, when readable
};

FontFacts facts_of_descriptor(QPDFObjectHandle font) {
    FontFacts f;
    QPDFObjectHandle base = font.getKey("/BaseFont");
    if (base.isName()) {
        std::string n = base.getName();  // "/ABCDEF+Name"
        f.subset = n.size() > 8 && n[7] == '+';
        for (size_t i = 1; f.subset && i < 7; ++i) f.subset = n[i] >= 'A' && n[i] <= 'Z';
    }
    QPDFObjectHandle fd = font.getKey("/FontDescriptor");
    if (fd.isDictionary()) {
        f.embedded = fd.hasKey("/FontFile") || fd.hasKey("/FontFile2") || fd.hasKey("/FontFile3");
        if (fd.hasKey("/FontFile")) f.program = read_type1_program(fd.getKey("/FontFile"));
        else if (fd.hasKey("/FontFile3")) f.program = read_type1c_program(fd.getKey("/FontFile3"));
        // A subset lists its glyphs even when its program has been dropped from the file since.
        QPDFObjectHandle cs = fd.getKey("/CharSet");
        if (cs.isString()) {
            f.charset.emplace();
            std::string list = cs.getStringValue();
            for (size_t pos = list.find('/'); pos != std::string::npos;) {
                size_t next = list.find('/', pos + 1);
                std::string name = list.substr(pos, (next == std::string::npos ? list.size() : next) - pos);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r')) name.pop_back();
                f.charset->insert(name);
                pos = next;
            }
        }
    }
    return f;
}

std::optional<CMapData> read_to_unicode(QPDFObjectHandle font) {
    QPDFObjectHandle tu = font.getKey("/ToUnicode");
    if (!tu.isStream()) return std::nullopt;
    try {
        auto buf = tu.getStreamData(qpdf_dl_generalized);
        return parse_cmap(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class SimpleCodec final : public FontCodec {
public:
    std::array<std::string, 256> text;  // empty: unknown
    std::array<bool, 256> drawable{};
    std::unordered_map<char32_t, char> reverse;

    ShownText decode(std::string_view b) const override {
        ShownText out;
        for (size_t i = 0; i < b.size(); ++i) {
            uint32_t t0 = static_cast<uint32_t>(out.text.size());
            const std::string& s = text[uint8_t(b[i])];
            out.text += s.empty() ? utf8_of(kReplacementChar) : s;
            out.codes.push_back({uint32_t(i), uint32_t(i + 1), t0, static_cast<uint32_t>(out.text.size())});
        }
        return out;
    }
    std::optional<std::string> encode(std::string_view t, const ShownText&) const override {
        std::string out;
        for (char32_t c : code_points(t)) {
            auto it = reverse.find(c);
            if (it == reverse.end()) return std::nullopt;
            out.push_back(it->second);
        }
        return out;
    }
    void build_reverse() {
        for (int c = 0; c < 256; ++c) {
            if (!drawable[c]) continue;
            char32_t cp = single_code_point(text[c]);
            if (cp) reverse.emplace(cp, static_cast<char>(c));
        }
    }
};

// The plain reading of a font's codes, drawing only codes that pass `drawable`: for fonts that say
// nothing of their encoding.
class CheckedPlainCodec final : public FontCodec {
public:
    std::array<bool, 256> drawable{};
    ShownText decode(std::string_view b) const override { return plain_string_codec().decode(b); }
    std::optional<std::string> encode(std::string_view t, const ShownText& like) const override {
        auto codes = plain_string_codec().encode(t, like);
        if (codes && !std::all_of(codes->begin(), codes->end(), [&](char c) { return drawable[uint8_t(c)]; }))
            return std::nullopt;
        return codes;
    }
    bool font_aware() const override { return false; }
};

// Whether a code of a simple font can draw, from what the font tells of its glyphs.
class GlyphEvidence {
public:
    GlyphEvidence(QPDFObjectHandle font, const FontFacts& facts) : facts_(facts), widths_(font.getKey("/Widths")) {
        QPDFObjectHandle first = font.getKey("/FirstChar");
        first_ = first.isInteger() ? first.getIntValue() : 0;
    }
    // Nothing known at all: an embedded subset may lack any glyph.
    bool none() const { return !widths_.isArray() && !facts_.charset && !(facts_.program && facts_.program->glyphs); }
    // A code with no width, or whose glyph name the subset or the program does not list, draws nothing.
    bool allows(int code, const std::string& glyph) const {
        if (widths_.isArray()) {
            long long i = code - first_;
            QPDFObjectHandle w = (i >= 0 && i < widths_.getArrayNItems()) ? widths_.getArrayItem(static_cast<int>(i))
                                                                           : QPDFObjectHandle::newNull();
            if (!w.isNumber() || w.getNumericValue() <= 0) return false;
        }
        if (facts_.charset && !facts_.charset->count(glyph)) return false;
        if (facts_.program && facts_.program->glyphs && !facts_.program->glyphs->count(glyph)) return false;
        return true;
    }

private:
    const FontFacts& facts_;
    mutable QPDFObjectHandle widths_;  // the library's accessors are not const
    long long first_ = 0;
};

// The number a glyph name such as "a70", "g12" or "70" stands for: at most two letters, then a
// decimal code.
std::optional<int> numeric_glyph_name(std::string_view name) {
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    size_t letters = 0;
    while (letters < name.size() && letters < 3 && std::isalpha(static_cast<unsigned char>(name[letters]))) ++letters;
    std::string_view digits = name.substr(letters);
    if (letters > 2 || digits.empty() || digits.size() > 3) return std::nullopt;
    int v = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return v <= 0xFF ? std::optional(v) : std::nullopt;
}

// What text readers make of the glyph names of Differences they do not know, so that the rewrite
// reads what the check reads: a Type 3 font whose every name is numeric (fonts made from bitmaps
// name their glyphs so) shows those numbers; otherwise such a code stands for itself. Answers the
// codes read so: what their glyphs look like is only a guess.
std::array<bool, 256> read_unknown_glyph_names(std::array<std::string, 256>& text,
                                               const std::array<std::string, 256>& names, bool type3) {
    bool numeric = type3;
    for (int c = 0; c < 256 && numeric; ++c)
        if (!names[c].empty() && !numeric_glyph_name(names[c])) numeric = false;
    std::array<bool, 256> guessed{};
    for (int c = 0; c < 256; ++c) {
        if (names[c].empty() || !text[c].empty() || names[c] == "/.notdef") continue;
        const int code = numeric ? *numeric_glyph_name(names[c]) : c;
        text[c] = utf8_of(static_cast<char32_t>(code));
        guessed[c] = true;
    }
    return guessed;
}

std::shared_ptr<const FontCodec> simple_codec(QPDFObjectHandle font) {
    const std::string subtype = font.getKey("/Subtype").isName() ? font.getKey("/Subtype").getName() : "";
    auto tu = read_to_unicode(font);
    QPDFObjectHandle enc = font.getKey("/Encoding");
    std::optional<BaseEncoding> base;
    std::array<std::string, 256> diff_names;
    bool has_differences = false;
    if (enc.isName()) {
        base = encoding_by_name(enc.getName());
    } else if (enc.isDictionary()) {
        QPDFObjectHandle be = enc.getKey("/BaseEncoding");
        base = be.isName() ? encoding_by_name(be.getName()) : std::optional(BaseEncoding::Standard);
        QPDFObjectHandle diffs = enc.getKey("/Differences");
        if (diffs.isArray()) {
            int code = -1;
            for (auto& item : diffs.aitems()) {
                if (item.isInteger()) {
                    code = static_cast<int>(item.getIntValue());
                } else if (item.isName() && code >= 0 && code < 256) {
                    diff_names[static_cast<size_t>(code)] = item.getName();
                    has_differences = true;
                    ++code;
                } else {
                    ++code;
                }
            }
        }
    }
    FontFacts facts = facts_of_descriptor(font);
    const GlyphEvidence evidence(font, facts);
    if (!base && !has_differences && facts.program) {
        // No encoding said: an embedded Type 1 program's own encoding holds.
        if (facts.program->standard_encoding) {
            base = BaseEncoding::Standard;
        } else {
            for (int c = 0; c < 256; ++c) {
                if (facts.program->encoding[c].empty()) continue;
                diff_names[c] = facts.program->encoding[c];
                has_differences = true;
            }
        }
    }
    if (!base && !has_differences && !tu) {
        // No encoding said: the Latin standard fonts use StandardEncoding; for anything else
        // (symbolic or embedded programs with their own encoding) read the bytes plainly.
        std::string name = font.getKey("/BaseFont").isName() ? font.getKey("/BaseFont").getName() : "";
        bool latin_standard = !facts.embedded && (name.rfind("/Helvetica", 0) == 0 || name.rfind("/Times", 0) == 0 ||
                                                  name.rfind("/Courier", 0) == 0 || name.rfind("/Arial", 0) == 0);
        if (!latin_standard) {
            bool unknown_subset = facts.embedded && facts.subset && evidence.none();
            if (!unknown_subset && evidence.none())
                return std::shared_ptr<const FontCodec>(&plain_string_codec(), [](const FontCodec*) {});
            auto checked = std::make_shared<CheckedPlainCodec>();
            if (!unknown_subset)
                for (int c = 0; c < 256; ++c) checked->drawable[c] = evidence.allows(c, standard_glyph_name(pdf_doc_texts()[c]));
            return checked;
        }
        base = BaseEncoding::Standard;
    }
    auto codec = std::make_shared<SimpleCodec>();
    CodeTable table = make_table(base.value_or(BaseEncoding::None));
    std::array<bool, 256> from_diff{};
    for (int c = 0; c < 256; ++c) {
        if (!diff_names[c].empty()) {
            codec->text[c] = glyph_name_text(diff_names[c]);
            from_diff[c] = true;
        } else if (table[c]) {
            codec->text[c] = utf8_of(table[c]);
        }
    }
    const std::array<bool, 256> guessed = read_unknown_glyph_names(codec->text, diff_names, subtype == "/Type3");
    std::array<bool, 256> from_tu{};
    if (tu) {
        for (const auto& [code, t] : tu->to_text) {
            size_t c = code.size() == 1 ? uint8_t(code[0]) : (code.size() == 2 && code[0] == 0) ? uint8_t(code[1]) : 256;
            if (c < 256 && !t.empty()) {
                codec->text[c] = t;
                from_tu[c] = true;
            }
        }
    }
    // Which codes the font can draw: an embedded subset may lack glyphs outside what the document
    // uses, and any font draws nothing useful for a code without a width. An embedded subset with
    // Differences or a ToUnicode map must name the code there.
    QPDFObjectHandle charprocs = font.getKey("/CharProcs");
    for (int c = 0; c < 256; ++c) {
        if (codec->text[c].empty()) continue;
        bool ok = true;
        if (subtype == "/Type3") {
            ok = from_diff[c] && charprocs.isDictionary() && charprocs.hasKey(diff_names[c]);
        } else {
            // Without Differences the glyph's name is the standard one for its character.
            std::string name = !diff_names[c].empty() ? diff_names[c] : standard_glyph_name(codec->text[c]);
            ok = evidence.allows(c, name);
            if (ok && facts.embedded && facts.subset) {
                if (has_differences || tu) ok = from_diff[c] || from_tu[c];
                else ok = !evidence.none();
            }
        }
        // A replacement is never drawn with a glyph whose look is only guessed from its code.
        codec->drawable[c] = ok && (from_tu[c] || !guessed[c]);
    }
    codec->build_reverse();
    return codec;
}

class CompositeCodec final : public FontCodec {
public:
    CodeSplit split = CodeSplit::Fixed2;
    std::vector<CMapData::Range> codespace;
    std::map<std::string, std::string> to_text;  // from ToUnicode
    enum { NoUnicode, Ucs2, Utf16 } unicode_codes = NoUnicode;
    bool any_char_drawable = false;  // a non-embedded font under a Unicode CMap
    std::unordered_map<char32_t, std::string> reverse;

    size_t code_length(std::string_view b, size_t i) const {
        size_t left = b.size() - i;
        switch (split) {
            case CodeSplit::Fixed2:
                return std::min<size_t>(2, left);
            case CodeSplit::Utf16: {
                if (left < 2) return left;
                uint8_t hi = uint8_t(b[i]);
                return (hi >= 0xD8 && hi <= 0xDB && left >= 4) ? 4 : 2;
            }
            case CodeSplit::Codespace: {
                for (size_t n = 1; n <= 4 && n <= left; ++n) {
                    for (const auto& r : codespace) {
                        if (r.lo.size() != n) continue;
                        bool in = true;
                        for (size_t k = 0; k < n && in; ++k)
                            in = uint8_t(b[i + k]) >= uint8_t(r.lo[k]) && uint8_t(b[i + k]) <= uint8_t(r.hi[k]);
                        if (in) return n;
                    }
                }
                size_t shortest = 4;
                for (const auto& r : codespace) shortest = std::min(shortest, r.lo.size());
                return std::min(shortest, left);
            }
        }
        return 1;
    }

    std::string text_of(std::string_view code) const {
        if (auto it = to_text.find(std::string(code)); it != to_text.end() && !it->second.empty()) return it->second;
        if (unicode_codes != NoUnicode && code.size() >= 2) {
            std::string t = utf16be_text(code);
            if (!t.empty()) return t;
        }
        return utf8_of(kReplacementChar);
    }

    ShownText decode(std::string_view b) const override {
        ShownText out;
        for (size_t i = 0; i < b.size();) {
            size_t n = std::max<size_t>(1, code_length(b, i));
            uint32_t t0 = static_cast<uint32_t>(out.text.size());
            out.text += text_of(b.substr(i, n));
            out.codes.push_back({uint32_t(i), uint32_t(i + n), t0, static_cast<uint32_t>(out.text.size())});
            i += n;
        }
        return out;
    }

    std::optional<std::string> encode(std::string_view t, const ShownText&) const override {
        std::string out;
        for (char32_t c : code_points(t)) {
            if (auto it = reverse.find(c); it != reverse.end()) {
                out += it->second;
            } else if (any_char_drawable && (unicode_codes == Utf16 || c < 0x10000)) {
                append_utf16be(out, c);
            } else {
                return std::nullopt;
            }
        }
        return out;
    }
};

std::shared_ptr<const FontCodec> composite_codec(QPDFObjectHandle font) {
    auto codec = std::make_shared<CompositeCodec>();
    QPDFObjectHandle enc = font.getKey("/Encoding");
    std::string enc_name = enc.isName() ? enc.getName() : "";
    auto tu = read_to_unicode(font);
    bool known_split = true;
    if (enc_name == "/Identity-H" || enc_name == "/Identity-V") {
        codec->split = CodeSplit::Fixed2;
    } else if (enc_name.find("-UCS2-") != std::string::npos) {
        codec->split = CodeSplit::Fixed2;
        codec->unicode_codes = CompositeCodec::Ucs2;
    } else if (enc_name.find("-UTF16-") != std::string::npos) {
        codec->split = CodeSplit::Utf16;
        codec->unicode_codes = CompositeCodec::Utf16;
    } else if (enc.isStream()) {
        try {
            auto buf = enc.getStreamData(qpdf_dl_generalized);
            codec->codespace =
                parse_cmap(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize())).codespace;
        } catch (const std::exception&) {
        }
        codec->split = CodeSplit::Codespace;
        known_split = !codec->codespace.empty();
    } else {
        known_split = false;
    }
    if (!known_split) {
        if (!tu) return std::shared_ptr<const FontCodec>(&plain_string_codec(), [](const FontCodec*) {});
        codec->codespace = tu->codespace;
        codec->split = codec->codespace.empty() ? CodeSplit::Fixed2 : CodeSplit::Codespace;
    }
    QPDFObjectHandle desc = font.getKey("/DescendantFonts");
    QPDFObjectHandle cid = desc.isArray() && desc.getArrayNItems() > 0 ? desc.getArrayItem(0) : QPDFObjectHandle::newNull();
    FontFacts facts = cid.isDictionary() ? facts_of_descriptor(cid) : FontFacts{};
    codec->any_char_drawable = codec->unicode_codes != CompositeCodec::NoUnicode && !facts.embedded;
    if (tu) {
        codec->to_text = std::move(tu->to_text);
        for (const auto& [code, t] : codec->to_text) {
            char32_t cp = single_code_point(t);
            if (!cp) continue;
            auto it = codec->reverse.find(cp);
            // The shortest code, then the lowest, draws a character that several codes show.
            if (it == codec->reverse.end() || code.size() < it->second.size()) codec->reverse[cp] = code;
        }
    }
    return codec;
}

}  // namespace

const FontCodec& plain_string_codec() {
    static const PlainCodec codec;
    return codec;
}

std::shared_ptr<const FontCodec> codec_for_font(QPDFObjectHandle font) {
    auto plain = std::shared_ptr<const FontCodec>(&plain_string_codec(), [](const FontCodec*) {});
    try {
        if (!font.isDictionary()) return plain;
        QPDFObjectHandle subtype = font.getKey("/Subtype");
        if (subtype.isName() && subtype.getName() == "/Type0") return composite_codec(font);
        return simple_codec(font);
    } catch (const std::exception&) {
        return plain;
    }
}

}  // namespace lumadoc::pdf
