#include "pdf/redact/type1_program.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "pdf/redact/cff_encoding.hpp"

namespace lumadoc::pdf {

namespace {

bool ps_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool ps_delim(char c) { return c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '(' || c == ')' || c == '<' || c == '>'; }

// The next PostScript token from pos: a name with its slash, a number or a word.
std::string_view ps_token(std::string_view s, size_t& pos) {
    pos = std::min(pos, s.size());  // a truncated program can leave the position past its end
    while (pos < s.size() && ps_space(s[pos])) ++pos;
    size_t start = pos;
    if (pos < s.size() && ps_delim(s[pos])) ++pos;
    while (pos < s.size() && !ps_space(s[pos]) && !ps_delim(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

std::optional<long> ps_int(std::string_view t) {
    long v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// The encoding of the clear-text part: "StandardEncoding" or "dup code /name put" entries.
void read_type1_encoding(std::string_view clear, Type1Program& out) {
    size_t at = clear.find("/Encoding");
    if (at == std::string_view::npos) return;
    size_t pos = at + 9;
    if (ps_token(clear, pos) == "StandardEncoding") {
        out.standard_encoding = true;
        return;
    }
    for (int entries = 0; pos < clear.size() && entries < 4096;) {
        std::string_view t = ps_token(clear, pos);
        if (t.empty() || t == "def" || t == "readonly") return;
        if (t != "dup") continue;
        auto code = ps_int(ps_token(clear, pos));
        std::string_view name = ps_token(clear, pos);
        if (code && *code >= 0 && *code < 256 && name.size() > 1 && name[0] == '/')
            out.encoding[static_cast<size_t>(*code)] = std::string(name);
        ++entries;
    }
}

// The eexec-encrypted part, decrypted (binary or hexadecimal form).
std::string eexec_decrypt(std::string_view data) {
    size_t pos = 0;
    while (pos < data.size() && ps_space(data[pos])) ++pos;
    data.remove_prefix(pos);
    auto hex_digit = [](char c) {
        return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    };
    bool hex = data.size() >= 4 && std::all_of(data.begin(), data.begin() + 4, [&](char c) { return hex_digit(c) >= 0; });
    std::string cipher;
    if (hex) {
        int high = -1;
        for (char c : data) {
            int d = hex_digit(c);
            if (d < 0) {
                if (ps_space(c)) continue;
                break;
            }
            if (high < 0) {
                high = d;
            } else {
                cipher.push_back(static_cast<char>(high * 16 + d));
                high = -1;
            }
        }
    } else {
        cipher.assign(data);
    }
    std::string plain;
    plain.reserve(cipher.size());
    uint16_t r = 55665;
    for (char ch : cipher) {
        auto c = uint8_t(ch);
        plain.push_back(static_cast<char>(c ^ (r >> 8)));
        r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    }
    return plain.size() > 4 ? plain.substr(4) : std::string();
}

// The names of the CharStrings dictionary: "/name length RD <bytes> ND" each, until "end".
std::optional<std::set<std::string>> read_charstring_names(std::string_view priv) {
    size_t at = priv.find("/CharStrings");
    if (at == std::string_view::npos) return std::nullopt;
    size_t pos = priv.find("begin", at);
    if (pos == std::string_view::npos) return std::nullopt;
    pos += 5;
    std::set<std::string> names;
    while (pos < priv.size()) {
        std::string_view name = ps_token(priv, pos);
        if (name == "end") return names;
        if (name.size() < 2 || name[0] != '/') return std::nullopt;
        auto length = ps_int(ps_token(priv, pos));
        std::string_view rd = ps_token(priv, pos);
        if (!length || *length < 0 || rd.empty()) return std::nullopt;
        pos = std::min(pos + 1, priv.size());  // one space separates the operator from the charstring's bytes
        if (static_cast<size_t>(*length) > priv.size() - std::min(pos, priv.size())) return std::nullopt;
        pos += static_cast<size_t>(*length);
        ps_token(priv, pos);  // ND, |- or "noaccess def"
        names.emplace(name);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Type1Program> read_type1_program(QPDFObjectHandle font_file) {
    if (!font_file.isStream()) return std::nullopt;
    std::string data;
    try {
        auto buf = font_file.getStreamData(qpdf_dl_generalized);
        data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A PFB file embedded as it stands: segments behind six-byte headers.
    if (data.size() > 6 && uint8_t(data[0]) == 0x80) {
        std::string joined;
        for (size_t pos = 0; pos + 6 <= data.size() && uint8_t(data[pos]) == 0x80 && data[pos + 1] != 3;) {
            uint32_t n = uint8_t(data[pos + 2]) | uint32_t(uint8_t(data[pos + 3])) << 8 |
                         uint32_t(uint8_t(data[pos + 4])) << 16 | uint32_t(uint8_t(data[pos + 5])) << 24;
            pos += 6;
            if (n > data.size() - pos) break;
            joined.append(data, pos, n);
            pos += n;
        }
        data = std::move(joined);
    }
    size_t eexec = data.find("eexec");
    if (eexec == std::string::npos) return std::nullopt;
    Type1Program out;
    read_type1_encoding(std::string_view(data).substr(0, eexec), out);
    out.glyphs = read_charstring_names(eexec_decrypt(std::string_view(data).substr(eexec + 5)));
    return out;
}

std::optional<Type1Program> read_type1c_program(QPDFObjectHandle font_file) {
    if (!font_file.isStream() || !font_file.getDict().getKey("/Subtype").isNameAndEquals("/Type1C")) return std::nullopt;
    std::optional<CffEncoding> cff;
    try {
        auto buf = font_file.getStreamData(qpdf_dl_generalized);
        cff = read_cff_encoding(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!cff) return std::nullopt;
    return Type1Program{cff->standard_encoding, std::move(cff->encoding), std::move(cff->glyphs)};
}

}  // namespace lumadoc::pdf
