#include "pdf/redact/uri.hpp"

#include <optional>

#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

int hex_value(std::string_view text) {
    if (text.size() != 1) return -1;
    const char c = text[0];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
size_t utf8_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The string's characters are read as plain text first (a URI may be stored as UTF-16), then the
// escapes among them.
class UriCodec final : public FontCodec {
public:
    ShownText decode(std::string_view bytes) const override {
        const ShownText plain = plain_string_codec().decode(bytes);
        const std::vector<ShownCode>& codes = plain.codes;
        auto char_at = [&](size_t i) {
            const ShownCode& c = codes[i];
            return std::string_view(plain.text).substr(c.text_begin, c.text_end - c.text_begin);
        };
        // The byte an escape at code i spells, if one starts there.
        auto escaped = [&](size_t i) -> std::optional<uint8_t> {
            if (i + 2 >= codes.size() || char_at(i) != "%") return std::nullopt;
            const int hi = hex_value(char_at(i + 1)), lo = hex_value(char_at(i + 2));
            if (hi < 0 || lo < 0) return std::nullopt;
            return uint8_t(hi * 16 + lo);
        };
        ShownText out;
        out.mode = plain.mode;
        auto add = [&](size_t first, size_t last, std::string_view text) {  // codes [first, last]
            const auto t0 = uint32_t(out.text.size());
            out.text += text;
            out.codes.push_back({codes[first].byte_begin, codes[last].byte_end, t0, uint32_t(out.text.size())});
        };
        for (size_t i = 0; i < codes.size();) {
            std::optional<uint8_t> lead = escaped(i);
            const size_t len = lead ? utf8_length(*lead) : 0;
            std::string seq;
            for (size_t k = 0; k < len; ++k) {
                std::optional<uint8_t> b = escaped(i + 3 * k);
                if (!b || (k > 0 && (*b & 0xC0) != 0x80)) break;
                seq.push_back(char(*b));
            }
            if (len > 0 && seq.size() == len && is_valid_utf8(seq)) {
                add(i, i + 3 * len - 1, seq);
                i += 3 * len;
            } else {  // not an escape, or one that spells no text: read as written
                add(i, i, char_at(i));
                ++i;
            }
        }
        return out;
    }

    std::optional<std::string> encode(std::string_view text, const ShownText& like) const override {
        static const char* digits = "0123456789ABCDEF";
        std::string escaped;
        for (char c : text) {
            if (unreserved(c)) {
                escaped.push_back(c);
            } else {
                escaped.push_back('%');
                escaped.push_back(digits[uint8_t(c) >> 4]);
                escaped.push_back(digits[uint8_t(c) & 15]);
            }
        }
        return plain_string_codec().encode(escaped, like);
    }

    bool font_aware() const override { return false; }
};

}  // namespace

const FontCodec& uri_codec() {
    static const UriCodec codec;
    return codec;
}

std::string uri_text(std::string_view bytes) { return uri_codec().decode(bytes).text; }

bool is_uri(const Slot& at) {
    QPDFObjectHandle holder = at.holder;
    if (!holder.isDictionary()) return false;
    if (at.key == "/URI") return holder.getKey("/S").isNameAndEquals("/URI");
    return at.key == "/F" && holder.getKey("/FS").isNameAndEquals("/URL");
}

}  // namespace lumadoc::pdf
