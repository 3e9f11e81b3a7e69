#include "text_util.hpp"

#include <glib.h>

namespace lumadoc {

bool is_unicode_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The value alone picks the length, so callers pass a Unicode scalar value. U+00E9 takes the
// two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// pos must be below s.size() on entry, because the first byte is read without a bounds test. Each
// path moves pos forward by at least one, which is what ends the callers' loops.
char32_t next_code_point(std::string_view s, size_t& pos) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c0 = b(pos);
    if (c0 < 0x80) {
        ++pos;
        return c0;
    }
    int len;
    char32_t cp;
    // Only the first continuation byte can have a narrower range: E0 and F0 raise the floor to
    // shut out overlong forms, ED lowers the ceiling to shut out surrogates, and F4 lowers it to
    // stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 fall through to the error branch, since they could only begin overlong forms of
    // ASCII.
    if (c0 >= 0xC2 && c0 <= 0xDF) { len = 2; cp = c0 & 0x1F; }
    else if (c0 >= 0xE0 && c0 <= 0xEF) {
        len = 3; cp = c0 & 0x0F;
        if (c0 == 0xE0) lo = 0xA0;
        if (c0 == 0xED) hi = 0x9F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        len = 4; cp = c0 & 0x07;
        if (c0 == 0xF0) lo = 0x90;
        if (c0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return 0xFFFD;
    }
    size_t i = pos + 1;
    for (int k = 1; k < len; ++k, ++i) {
        unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
        if (i >= s.size() || b(i) < lo_k || b(i) > hi_k) {
            pos = i;  // the maximal invalid subpart ends before this byte
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    pos = i;
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        size_t start = pos;
        char32_t c = next_code_point(s, pos);
        // U+FFFD is also a legal character, so the result alone cannot tell an error from text;
        // only its own three-byte spelling passes.
        if (c == 0xFFFD && !(pos - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) append_utf8(out, next_code_point(s, pos));
    return out;
}

std::string_view trim_unicode(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = begin;
        if (!is_unicode_white_space(next_code_point(s, next))) break;
        begin = next;
    }
    // Inner spaces survive because end moves only past a non-space: for " a b " begin is 1, end
    // goes to 2 and then 4, and the view is "a b". Text of spaces alone gives an empty view.
    size_t end = begin;  // end of the last non-space code point
    size_t pos = begin;
    while (pos < s.size()) {
        char32_t c = next_code_point(s, pos);
        if (!is_unicode_white_space(c)) end = pos;
    }
    return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
    // The length test comes first, or the unsigned subtraction would wrap for a short s.
    return s.size() >= suffix.size() && ascii_lower(s.substr(s.size() - suffix.size())) == ascii_lower(suffix);
}

std::string pdf_doc_encoding_to_utf8(std::string_view bytes) {
    // 0x18-0x1F and 0x80-0xAD differ from Latin-1; 0 marks an undefined code.
    static constexpr char16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    static constexpr char16_t high[46] = {
        0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212, 0x2030,
        0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
        0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC, 0x00A1, 0x00A2, 0x00A3,
        0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0};
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        char32_t cp = c;
        // The tables are indexed by distance from the range start: 0x80 reads high[0], U+2022,
        // while 0xAD reads high[45], a 0, and becomes U+FFFD.
        if (c >= 0x18 && c <= 0x1F) cp = low[c - 0x18];
        else if (c >= 0x80 && c <= 0xAD) cp = high[c - 0x80] ? high[c - 0x80] : 0xFFFD;
        else if (c == 0x7F) cp = 0xFFFD;
        append_utf8(out, cp);
    }
    return out;
}

std::string compose_nfc(std::string_view s) {
    // GLib would stop at a NUL or answer nothing for invalid UTF-8; such text goes on unchanged,
    // so the callers' own checks see every character.
    if (s.find('\0') != std::string_view::npos || !is_valid_utf8(s)) return std::string(s);
    gchar* composed = g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), G_NORMALIZE_NFC);
    if (!composed) return std::string(s);
    std::string out(composed);
    g_free(composed);
    return out;
}

}  // namespace lumadoc
