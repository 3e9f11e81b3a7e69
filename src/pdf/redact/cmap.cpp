#include "pdf/redact/cmap.hpp"

#include <cctype>
#include <charconv>

#include "pdf/redact/glyph_names.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

// ---- CMaps ---------------------------------------------------------------------------------------

struct CMapToken {
    enum Kind { Hex, Word, Name, Number, ArrayOpen, ArrayClose, Other } kind;
    std::string value;
};

class CMapLexer {
public:
    explicit CMapLexer(std::string_view s) : s_(s) {}
    bool next(CMapToken& t) {
        for (;;) {
            while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '%') {
                while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
                continue;
            }
            break;
        }
        char c = s_[pos_];
        t.value.clear();
        if (c == '<') {
            ++pos_;
            if (pos_ < s_.size() && s_[pos_] == '<') {
                ++pos_;
                t.kind = CMapToken::Other;
                return true;
            }
            std::string digits;
            while (pos_ < s_.size() && s_[pos_] != '>') {
                char d = s_[pos_++];
                if (!is_space(d)) digits.push_back(d);
            }
            ++pos_;
            if (digits.size() % 2) digits.push_back('0');
            for (size_t i = 0; i + 1 < digits.size(); i += 2) {
                int hi = hex(digits[i]), lo = hex(digits[i + 1]);
                if (hi < 0 || lo < 0) {
                    t.kind = CMapToken::Other;
                    return true;
                }
                t.value.push_back(static_cast<char>(hi * 16 + lo));
            }
            t.kind = CMapToken::Hex;
            return true;
        }
        if (c == '[' || c == ']') {
            ++pos_;
            t.kind = c == '[' ? CMapToken::ArrayOpen : CMapToken::ArrayClose;
            return true;
        }
        if (c == '(') {  // literal strings carry nothing we use; skip them whole
            int depth = 0;
            while (pos_ < s_.size()) {
                char d = s_[pos_++];
                if (d == '\\') {
                    ++pos_;
                    continue;
                }
                if (d == '(') ++depth;
                if (d == ')' && --depth == 0) break;
            }
            t.kind = CMapToken::Other;
            return true;
        }
        size_t start = pos_;
        if (c == '/') ++pos_;
        while (pos_ < s_.size() && !is_space(s_[pos_]) && !is_delim(s_[pos_])) ++pos_;
        if (pos_ == start) ++pos_;  // a lone delimiter such as '>' or '{'
        t.value.assign(s_.substr(start, pos_ - start));
        t.kind = c == '/' ? CMapToken::Name
                 : ((c >= '0' && c <= '9') || c == '-') ? CMapToken::Number
                                                        : CMapToken::Word;
        return true;
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
    static bool is_delim(char c) {
        return c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' || c == '/' || c == '{' ||
               c == '}' || c == '%';
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    std::string_view s_;
    size_t pos_ = 0;
};

// Bounds against hostile CMaps: a range larger than this is cut, and after this many mappings
// (repeats included) the rest of the map is ignored.
constexpr uint64_t kMaxRangeSpan = 65536;
constexpr size_t kMaxMappings = 1 << 18;

uint64_t code_value(const std::string& b) {
    uint64_t v = 0;
    for (char c : b) v = (v << 8) | uint8_t(c);
    return v;
}

std::string code_bytes(uint64_t v, size_t len) {
    std::string b(len, '\0');
    for (size_t i = len; i-- > 0; v >>= 8) b[i] = static_cast<char>(v & 0xFF);
    return b;
}

// The destination of a bfrange advanced by k: its last UTF-16 unit counts up.
std::string advance_dst(std::string dst, uint64_t k) {
    if (dst.size() < 2) {
        if (!dst.empty()) dst.back() = static_cast<char>(uint8_t(dst.back()) + k);
        return dst;
    }
    size_t i = dst.size() - 2;
    uint32_t unit = (uint32_t(uint8_t(dst[i])) << 8) | uint8_t(dst[i + 1]);
    unit = static_cast<uint32_t>(unit + k);
    dst[i] = static_cast<char>((unit >> 8) & 0xFF);
    dst[i + 1] = static_cast<char>(unit & 0xFF);
    return dst;
}

}  // namespace

std::string utf16be_text(std::string_view b) {
    std::string out;
    size_t n = b.size() & ~size_t{1};
    for (size_t i = 0; i < n; i += 2) {
        char32_t u = (char32_t(uint8_t(b[i])) << 8) | uint8_t(b[i + 1]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            char32_t lo = (char32_t(uint8_t(b[i + 2])) << 8) | uint8_t(b[i + 3]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementChar : u);
    }
    return out;
}

CMapData parse_cmap(std::string_view data) {
    CMapData out;
    CMapLexer lex(data);
    CMapToken t;
    enum { None, Codespace, BfChar, BfRange, CidChar, CidRange } section = None;
    std::vector<CMapToken> args;
    size_t budget = kMaxMappings;
    auto put = [&](const std::string& code, std::string text) {
        if (budget == 0) return false;
        --budget;
        out.to_text[code] = std::move(text);
        return true;
    };
    while (lex.next(t)) {
        if (t.kind == CMapToken::Word) {
            const std::string& w = t.value;
            if (w == "begincodespacerange") section = Codespace;
            else if (w == "beginbfchar") section = BfChar;
            else if (w == "beginbfrange") section = BfRange;
            else if (w == "begincidchar") section = CidChar;
            else if (w == "begincidrange") section = CidRange;
            else if (w.rfind("end", 0) == 0) section = None;
            args.clear();
            continue;
        }
        if (section == None) continue;
        if (section == BfRange && t.kind == CMapToken::ArrayOpen) {
            // <lo> <hi> [<dst0> <dst1> ...]
            std::vector<std::string> dsts;
            while (lex.next(t) && t.kind != CMapToken::ArrayClose)
                if (t.kind == CMapToken::Hex) dsts.push_back(utf16be_text(t.value));
            if (args.size() == 2 && args[0].kind == CMapToken::Hex && args[1].kind == CMapToken::Hex &&
                args[0].value.size() == args[1].value.size() && !args[0].value.empty() && args[0].value.size() <= 4) {
                uint64_t lo = code_value(args[0].value), hi = code_value(args[1].value);
                for (uint64_t k = 0; lo + k <= hi && k < dsts.size() && k < kMaxRangeSpan; ++k)
                    if (!put(code_bytes(lo + k, args[0].value.size()), dsts[k])) break;
            }
            args.clear();
            continue;
        }
        args.push_back(t);
        if (section == Codespace && args.size() == 2) {
            if (args[0].kind == CMapToken::Hex && args[1].kind == CMapToken::Hex &&
                args[0].value.size() == args[1].value.size() && !args[0].value.empty() && args[0].value.size() <= 4)
                out.codespace.push_back({args[0].value, args[1].value});
            args.clear();
        } else if (section == BfChar && args.size() == 2) {
            if (args[0].kind == CMapToken::Hex && !args[0].value.empty() && args[0].value.size() <= 4) {
                if (args[1].kind == CMapToken::Hex) put(args[0].value, utf16be_text(args[1].value));
                else if (args[1].kind == CMapToken::Name) put(args[0].value, glyph_name_text(args[1].value));
            }
            args.clear();
        } else if (section == BfRange && args.size() == 3) {
            if (args[0].kind == CMapToken::Hex && args[1].kind == CMapToken::Hex && args[2].kind == CMapToken::Hex &&
                args[0].value.size() == args[1].value.size() && !args[0].value.empty() && args[0].value.size() <= 4) {
                uint64_t lo = code_value(args[0].value), hi = code_value(args[1].value);
                for (uint64_t k = 0; lo + k <= hi && k < kMaxRangeSpan; ++k)
                    if (!put(code_bytes(lo + k, args[0].value.size()), utf16be_text(advance_dst(args[2].value, k)))) break;
            }
            args.clear();
        } else if ((section == CidChar && args.size() == 2) || (section == CidRange && args.size() == 3)) {
            // CIDs carry no text; they place a code in the font's width table
            const CMapToken& lo = args[0];
            const CMapToken& hi = args[section == CidChar ? 0 : 1];
            const CMapToken& cid = args.back();
            uint32_t first = 0;
            const char* end = cid.value.data() + cid.value.size();
            if (lo.kind == CMapToken::Hex && hi.kind == CMapToken::Hex && cid.kind == CMapToken::Number &&
                std::from_chars(cid.value.data(), end, first).ptr == end && lo.value.size() == hi.value.size() &&
                !lo.value.empty() && lo.value.size() <= 4 && budget > 0) {
                --budget;
                out.cids.push_back({lo.value, hi.value, first});
            }
            args.clear();
        }
    }
    return out;
}

}  // namespace lumadoc::pdf
