#include "pdf/redact/string_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

// The replacement each removed byte went to (-1 for kept bytes): the last one placed at or before
// it in its removed stretch, so that two matches side by side stay apart.
std::vector<int> removal_owners(size_t n, const TracedText& t) {
    std::vector<int> owner(n, -1);
    std::vector<std::pair<size_t, int>> anchors;  // the replacements placed in the current stretch
    size_t from = 0;
    int next = 0;
    auto settle = [&](size_t until) {
        for (size_t b = from; b < until && b < n; ++b) {
            int o = anchors.empty() ? -1 : anchors.front().second;
            for (auto [at, id] : anchors)
                if (at <= b) o = id;
            owner[b] = o;
        }
        anchors.clear();
    };
    for (const Piece& p : t.pieces()) {
        if (p.inserted) {
            anchors.emplace_back(p.anchor, next++);
            continue;
        }
        settle(p.begin);
        from = p.begin + p.len;
    }
    settle(n);
    return owner;
}

}  // namespace

// Which bytes of the joined original text survive the rules.
std::vector<char> kept_mask(size_t n, const TracedText& t) {
    std::vector<char> kept(n, 0);
    for (const Piece& p : t.pieces())
        if (!p.inserted) std::fill(kept.begin() + static_cast<long>(p.begin), kept.begin() + static_cast<long>(p.begin + p.len), 1);
    return kept;
}

// Each string's codes, kept or removed, with each replacement in the string where its match began.
// A code that shows no text (a hyphen dropped at a line join) goes only with a match on both sides.
// The codes' text offsets are into the text matched, `n` bytes long.
std::vector<StringPlan> plan_pieces(const std::vector<ShownPiece>& pieces, const TracedText& t, size_t n) {
    const std::vector<char> kept = kept_mask(n, t);
    const std::vector<int> owner = removal_owners(n, t);
    std::vector<const Piece*> inserts;
    for (const Piece& p : t.pieces())
        if (p.inserted) inserts.push_back(&p);
    std::vector<StringPlan> out(pieces.size());
    size_t next_insert = 0;
    auto emit_inserts = [&](size_t into, auto before) {
        for (; next_insert < inserts.size() && before(inserts[next_insert]->anchor); ++next_insert)
            out[into].push_back({Step::Insert, 0, 0, int(next_insert), inserts[next_insert]->text});
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ShownPiece& p = pieces[i];
        for (const ShownCode& c : p.shown.codes) {
            const size_t tb = c.text_begin, te = c.text_end;
            bool removed = false;
            int own = -1;
            if (te > tb) {
                for (size_t b = tb; b < te && !removed; ++b)
                    if (!kept[b]) removed = true, own = owner[b];
                // a match from inside a code (part of a ligature) is drawn where the code was
                emit_inserts(i, [&](size_t a) { return removed ? a < te : a <= tb; });
            } else {
                emit_inserts(i, [&](size_t a) { return a < tb; });
                removed = tb > 0 && tb < n && owner[tb - 1] >= 0 && owner[tb - 1] == owner[tb];
                if (removed) own = owner[tb];
            }
            out[i].push_back({removed ? Step::Remove : Step::Keep, c.byte_begin, c.byte_end, own, {}});
        }
    }
    if (!pieces.empty()) emit_inserts(pieces.size() - 1, [](size_t) { return true; });
    return out;
}

// Takes the breaks out of a run's text, its codes' places moved with it.
void join_at(std::string& text, const std::vector<size_t>& at, std::vector<ShownPiece>& pieces,
             std::vector<std::pair<size_t, size_t>>& apart) {
    for (auto p = at.rbegin(); p != at.rend(); ++p) {
        text.erase(*p, 1);
        for (ShownPiece& piece : pieces)
            for (ShownCode& c : piece.shown.codes) {
                if (c.text_begin > *p) --c.text_begin;
                if (c.text_end > *p) --c.text_end;
            }
        for (auto& a : apart)
            if (a.first > *p) --a.first;
    }
}

bool plan_changes(const StringPlan& plan) {
    return std::any_of(plan.begin(), plan.end(), [](const Step& s) { return s.kind != Step::Keep; });
}

std::string hex_operand(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "<";
    for (char ch : bytes) {
        out.push_back(digits[uint8_t(ch) >> 4]);
        out.push_back(digits[uint8_t(ch) & 15]);
    }
    out.push_back('>');
    return out;
}

// Everything outside printable ASCII is escaped: a raw CR or LF inside a literal would be read
// back as a different byte.
std::string literal_operand(std::string_view bytes) {
    std::string out = "(";
    for (char ch : bytes) {
        auto b = uint8_t(ch);
        switch (ch) {
            case '(': out += "\\("; break;
            case ')': out += "\\)"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20 || b >= 0x7F) out += fmt::format("\\{:03o}", b);
                else out.push_back(ch);
        }
    }
    out.push_back(')');
    return out;
}

double tj_number(const std::string& value) {
    double v = 0;
    const char* b = value.data();
    if (!value.empty() && *b == '+') ++b;
    auto r = std::from_chars(b, value.data() + value.size(), v);
    return r.ec == std::errc() && std::isfinite(v) ? v : 0;
}

bool ends_in_space(std::string_view text) {
    if (text.empty()) return false;
    size_t pos = text.size() - 1;
    while (pos > 0 && (uint8_t(text[pos]) & 0xC0) == 0x80) --pos;
    size_t at = pos;
    return is_unicode_white_space(next_code_point(text, at));
}

bool starts_in_space(std::string_view text) {
    size_t pos = 0;
    return !text.empty() && is_unicode_white_space(next_code_point(text, pos));
}

std::string without_white_space(std::string_view text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t at = pos;
        if (!is_unicode_white_space(next_code_point(text, pos))) out.append(text, at, pos - at);
    }
    return compose_nfc(out);
}

bool starts_fe_ff(std::string_view b) { return b.size() >= 2 && b[0] == '\xFE' && b[1] == '\xFF'; }

std::string encode_redacted_string(bool utf16, std::string_view text) {
    if (!utf16) return std::string(text);
    std::string out = "\xFE\xFF";
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = next_code_point(text, pos);
        auto unit = [&](uint32_t u) {
            out.push_back(static_cast<char>(u >> 8));
            out.push_back(static_cast<char>(u & 0xFF));
        };
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

std::optional<std::string> redact_string_bytes(std::string_view bytes, const std::vector<RedactRule>& rules,
                                               std::string_view replacement, RedactHits& hits, const FontCodec* codec) {
    const FontCodec& reading = codec ? *codec : plain_string_codec();
    ShownPiece piece{bytes, reading.decode(bytes), &reading};
    TracedText traced(piece.shown.text);
    if (run_rules(traced, rules, replacement, hits).total == 0) return std::nullopt;
    const std::vector<StringPlan> plan = plan_pieces({piece}, traced, piece.shown.text.size());
    std::string out;
    for (const Step& step : plan[0]) {
        if (step.kind == Step::Keep) out.append(bytes.substr(step.byte_begin, step.byte_end - step.byte_begin));
        if (step.kind != Step::Insert) continue;
        auto codes = reading.encode(step.text, piece.shown);
        if (!codes) return encode_redacted_string(true, traced.current());
        out += *codes;
    }
    return out;
}

}  // namespace lumadoc::pdf
