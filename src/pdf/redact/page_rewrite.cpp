#include "pdf/redact/page_rewrite.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "pdf/draw_helpers.hpp"
#include "pdf/inspect.hpp"
#include "pdf/redact/glyph_widths.hpp"
#include "pdf/redact/line_reading.hpp"
#include "pdf/redact/marked.hpp"
#include "pdf/redact/rules.hpp"
#include "pdf/redact/show_writer.hpp"
#include "pdf/redact/string_plan.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

// ---- page content -------------------------------------------------------------------------------

// The text line matrix or the current transformation, followed through the operators that set
// them, so that a text operation can be placed on the page relative to the one before it.
struct LineMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    void move(double tx, double ty) {
        e += tx * a + ty * c;
        f += tx * b + ty * d;
    }
    // This matrix followed by `m`.
    LineMatrix then(const LineMatrix& m) const {
        return {a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d,
                e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
    }
};

// Operators that leave a line and the next as readers read them on: text state, positioning,
// colour, the saving and moving of the coordinate system (how pdfTeX colours a link) and marked
// content. Anything else (drawing, images, other graphics state) ends the run.
bool keeps_line_join(const std::string& name) {
    switch (name.size()) {
        case 1: return std::string_view("gGkKqQ").find(name[0]) != std::string_view::npos;
        case 2:
            if (name[0] == 'T') return std::string_view("fcwzLsrdD*m").find(name[1]) != std::string_view::npos;
            return name == "BT" || name == "ET" || name == "rg" || name == "RG" || name == "cs" || name == "CS" ||
                   name == "sc" || name == "SC" || name == "cm" || name == "MP" || name == "DP";
        case 3: return name == "scn" || name == "SCN" || name == "BMC" || name == "BDC" || name == "EMC";
        default: return false;
    }
}

class PageRedactor : public QPDFObjectHandle::TokenFilter {
public:
    PageRedactor(QPDFObjectHandle fonts, CodecCache& cache, FallbackFonts& fallback, const std::vector<RedactRule>& rules,
                 std::string_view replacement, RedactHits& hits, std::vector<std::string> links = {})
        : fonts_(fonts),
          cache_(cache),
          fallback_(fallback),
          rules_(rules),
          replacement_(replacement),
          hits_(hits),
          links_(std::move(links)) {}

    void handleToken(QPDFTokenizer::Token const& tok) override {
        if (tok.getType() == QPDFTokenizer::tt_bad) bad_ = true;
        if (tok.getType() == QPDFTokenizer::tt_word) {
            operation(tok);
            return;
        }
        pending_.push_back(tok);
    }
    void handleEOF() override {
        emit_group();
        write_tokens(pending_, {});
        pending_.clear();
    }

    uint32_t replaced() const { return replaced_; }
    bool bad() const { return bad_; }
    // Collects the text of every run of operations matched as one (for the comparison tool).
    void collect_reading(std::vector<std::string>* into) { reading_ = into; }
    // Why a match on the page could not be replaced without moving other text; empty when none.
    const std::string& refusal() const { return refusal_; }
    // The matches that reach a line break where the rest may be on the other line: (rule, before).
    const std::vector<std::pair<size_t, bool>>& broken() const { return broken_; }

private:
    using Tokens = std::vector<QPDFTokenizer::Token>;

    struct Edit {
        size_t first = 0, last = 0;  // token indices replaced by text
        std::string text;
        std::string after;  // written after the operator
    };

    // A text-showing operation as read: its operands and operator, what its strings show, and the
    // font and line it shows them on.
    struct TextOp {
        Tokens tokens;                // the operands, then the operator
        std::vector<size_t> strings;  // indices of the shown strings in `tokens`
        size_t open = 0, close = 0;  // a TJ array's brackets in `tokens`
        bool array = false;
        std::vector<ShownText> shown;  // each string decoded, ligatures as their letters
        std::shared_ptr<const FontCodec> codec;
        std::shared_ptr<const GlyphWidths> widths;
        std::string font_raw, font_size;
        TextSpacing spacing;
        Placement place;
        double user_scale = 0;  // user space per text space unit along the line (0: not placed)
        std::string trail;  // the operations after it, up to the next text operation of its group, as written
    };

    // A marked-content span with ActualText, its BDC held back until its run is written.
    struct HeldSpan {
        Tokens operands;             // the BDC's operands, its other strings rewritten already
        std::string op;              // the operator as written
        std::string actual;          // its ActualText, as text
        int holder = -1;             // the operation whose trail holds the BDC; -1 for the run's head
        size_t at = 0, len = 0;      // where in the holder's text
        size_t first = 0, end = SIZE_MAX;  // the run's operations inside the span
        bool closed = false;
        bool opaque = false;         // its glyphs read otherwise than its ActualText: read apart
        bool edge_start = false, edge_end = false;  // (opaque) a match in its ActualText reaches that end
    };

    static bool is_operand(const QPDFTokenizer::Token& t) {
        auto k = t.getType();
        return k != QPDFTokenizer::tt_space && k != QPDFTokenizer::tt_comment;
    }

    // The codec and widths of the font in force, read once per font object.
    const FontReading& reading() {
        if (!current_reading_) {
            current_reading_ = std::make_shared<FontReading>();
            QPDFObjectHandle font = QPDFObjectHandle::newNull();
            if (current_font_ && fonts_.isDictionary() && fonts_.hasKey(*current_font_)) font = fonts_.getKey(*current_font_);
            auto read = [&](FontReading& r) {
                r.codec = font.isNull() ? std::shared_ptr<const FontCodec>(&plain_string_codec(), [](const FontCodec*) {})
                                        : codec_for_font(font);
                r.widths = glyph_widths_for_font(font);
            };
            if (font.isIndirect()) {
                auto& slot = cache_[font.getObjGen()];
                if (!slot) read(*(slot = std::make_shared<FontReading>()));
                current_reading_ = slot;
            } else {
                read(*current_reading_);
            }
        }
        return *current_reading_;
    }

    void set_font(std::optional<std::string> name) {
        if (name != current_font_) current_reading_.reset();
        current_font_ = std::move(name);
    }

    static std::string operand_for(const TextOp& op, const QPDFTokenizer::Token& original, const std::string& bytes) {
        bool hex = op.codec->font_aware() ? original.getRawValue().rfind('<', 0) == 0 : starts_fe_ff(bytes);
        return hex ? hex_operand(bytes) : literal_operand(bytes);
    }

    // The operation's shown strings: the Tj, ' or " operand, or the strings of a TJ array.
    void find_strings(TextOp& t, const std::string& name) {
        std::vector<size_t> operands;
        for (size_t i = 0; i + 1 < t.tokens.size(); ++i)
            if (is_operand(t.tokens[i])) operands.push_back(i);
        if (operands.empty()) return;
        if (name != "TJ") {
            if (t.tokens[operands.back()].getType() == QPDFTokenizer::tt_string) t.strings = {operands.back()};
            return;
        }
        if (t.tokens[operands.front()].getType() != QPDFTokenizer::tt_array_open) return;
        t.array = true;
        t.open = operands.front();
        int depth = 0;
        for (size_t i = t.open; i + 1 < t.tokens.size(); ++i) {
            auto k = t.tokens[i].getType();
            if (k == QPDFTokenizer::tt_array_open || k == QPDFTokenizer::tt_dict_open) {
                ++depth;
            } else if (k == QPDFTokenizer::tt_array_close || k == QPDFTokenizer::tt_dict_close) {
                --depth;
            } else if (k == QPDFTokenizer::tt_string && depth == 1) {
                t.strings.push_back(i);
            }
            if (depth == 0) {
                t.close = i;
                break;
            }
        }
        if (t.close <= t.open) t.strings.clear();
    }

    // Where the operation's glyphs are drawn: the pen moves over each code by its width and the
    // spacing in force, and back by each TJ number. The pen after it is known only when every
    // width is.
    void place(TextOp& t, const GlyphWidths& widths) {
        Placement& pl = t.place;
        const double fs = t.spacing.font_size, th = t.spacing.horizontal_scale;
        const LineMatrix m = line_.then(ctm_);
        const double hlen = std::hypot(m.a, m.b), vlen = std::hypot(m.c, m.d);
        pl.known = pen_.has_value() && fs != 0 && hlen > 0 && vlen > 0 && !widths.vertical();
        if (!pl.known) {
            pen_.reset();
            return;
        }
        t.user_scale = hlen;
        pl.ux = m.a / hlen;
        pl.uy = m.b / hlen;
        auto along = [&](double tx) {
            return (m.a * tx + m.c * rise_ + m.e) * pl.ux + (m.b * tx + m.d * rise_ + m.f) * pl.uy;
        };
        pl.base = -(m.c * rise_ + m.e) * pl.uy + (m.d * rise_ + m.f) * pl.ux;
        pl.size = std::abs(fs) * vlen;
        double tx = *pen_, gap = 0;
        bool all_known = true;
        pl.start = along(tx);
        auto show = [&](size_t k) {
            const std::string& bytes = t.tokens[t.strings[k]].getValue();
            for (const ShownCode& c : t.shown[k].codes) {
                const std::string_view code = std::string_view(bytes).substr(c.byte_begin, c.byte_end - c.byte_begin);
                const std::optional<double> w = widths.width(code);
                all_known = all_known && w.has_value();
                // Readers measure a glyph by its width alone: the spacing after it is part of the gap.
                const double box = w.value_or(0) * fs * th;
                const double advance = widths.advance(code, t.spacing).value_or(box);
                pl.glyphs.push_back({{}, gap * hlen, box * hlen, w.has_value(), pl.base, pl.size});
                tx += advance;
                gap = advance - box;
            }
        };
        if (!t.array) {
            if (!t.strings.empty()) show(0);
        } else {
            size_t k = 0;
            int depth = 0;
            for (size_t i = t.open + 1; i < t.close; ++i) {
                auto type = t.tokens[i].getType();
                if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) ++depth;
                if (type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) --depth;
                if (depth != 0) continue;
                if (type == QPDFTokenizer::tt_string) {
                    show(k++);
                } else if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real) {
                    const double move = tj_displacement(tj_number(t.tokens[i].getValue()), t.spacing);
                    tx += move;
                    gap += move;
                }
            }
        }
        if (all_known) pl.end = along(tx - gap);  // the last glyph's end; what moved the pen after it is gap
        pen_ = all_known ? std::optional<double>(tx) : std::nullopt;
    }

    // A text operation joins the run held back when readers read it on from the one before (on the
    // same line, or on the next line of the block), or closes it; it is held back itself, since the
    // next one may carry the rest of a match.
    void text_operation(const QPDFTokenizer::Token& op) {
        const std::string& name = op.getValue();
        if (name == "'" || name == "\"") {
            line_.move(0, -leading_);
            pen_ = 0;
        }
        TextOp t;
        t.tokens = std::move(pending_);
        pending_ = spare_tokens();
        t.tokens.push_back(op);
        find_strings(t, name);
        if (name == "\"" && !t.strings.empty()) set_quote_spacing(t);
        const FontReading& font = reading();
        t.codec = font.codec;
        t.widths = font.widths;
        t.spacing = spacing_;
        t.spacing.font_size = tj_number(font_size_);
        for (size_t i : t.strings) t.shown.push_back(expand_ligatures(t.codec->decode(t.tokens[i].getValue())));
        t.font_raw = font_raw_;
        t.font_size = font_size_;
        place(t, *font.widths);
        if (!group_.empty()) {
            const Follow f = follows(group_.back().place, t.place);
            if (f == Follow::apart || f == Follow::unknown) emit_group(f == Follow::unknown);
        }
        group_.push_back(std::move(t));
    }

    // " sets the word and character spacing it shows its string with.
    void set_quote_spacing(const TextOp& t) {
        std::vector<size_t> operands;
        for (size_t i = 0; i < t.strings[0]; ++i)
            if (is_operand(t.tokens[i])) operands.push_back(i);
        if (operands.size() != 2) return;
        spacing_.word_spacing = tj_number(t.tokens[operands[0]].getValue());
        spacing_.char_spacing = tj_number(t.tokens[operands[1]].getValue());
    }

    double operand_number(const std::vector<size_t>& operands, size_t k) const {
        return k < operands.size() ? tj_number(pending_[operands[k]].getValue()) : 0;
    }

    // The font and line state the operator sets.
    void track_state(const std::string& name, const std::vector<size_t>& operands) {
        if (name == "Tf") {
            if (!operands.empty() && pending_[operands.front()].getType() == QPDFTokenizer::tt_name) {
                set_font(pending_[operands.front()].getValue());
                font_raw_ = pending_[operands.front()].getRawValue();
                font_size_ = operands.size() > 1 ? pending_[operands[1]].getRawValue() : "";
            }
        } else if (name == "Tc" || name == "Tw" || name == "Tz") {
            const double v = operand_number(operands, 0);
            if (name == "Tc") spacing_.char_spacing = v;
            else if (name == "Tw") spacing_.word_spacing = v;
            else spacing_.horizontal_scale = v / 100;
        } else if (name == "q") {
            state_stack_.push_back({current_font_, font_raw_, font_size_, spacing_, rise_, leading_, ctm_});
        } else if (name == "Q") {
            if (!state_stack_.empty()) {
                SavedState& f = state_stack_.back();
                set_font(f.name);
                font_raw_ = std::move(f.raw);
                font_size_ = std::move(f.size);
                spacing_ = f.spacing;
                rise_ = f.rise;
                leading_ = f.leading;
                ctm_ = f.ctm;
                state_stack_.pop_back();
            }
        } else if (name == "cm" && operands.size() == 6) {
            ctm_ = LineMatrix{operand_number(operands, 0), operand_number(operands, 1), operand_number(operands, 2),
                              operand_number(operands, 3), operand_number(operands, 4), operand_number(operands, 5)}
                       .then(ctm_);
        } else if (name == "BT") {
            line_ = {};
            pen_ = 0;
        } else if (name == "Tm" && operands.size() == 6) {
            line_ = {operand_number(operands, 0), operand_number(operands, 1), operand_number(operands, 2),
                     operand_number(operands, 3), operand_number(operands, 4), operand_number(operands, 5)};
            pen_ = 0;
        } else if (name == "Td" || name == "TD") {
            line_.move(operand_number(operands, 0), operand_number(operands, 1));
            if (name == "TD") leading_ = -operand_number(operands, 1);
            pen_ = 0;
        } else if (name == "T*") {
            line_.move(0, -leading_);
            pen_ = 0;
        } else if (name == "TL") {
            leading_ = operand_number(operands, 0);
        } else if (name == "Ts") {
            rise_ = operand_number(operands, 0);
        }
    }

    void operation(const QPDFTokenizer::Token& op) {
        const std::string& name = op.getValue();
        if (name == "Tj" || name == "'" || name == "\"" || name == "TJ") {
            text_operation(op);
            return;
        }
        // A span with ActualText (not inside another) is held back with its run: readers read its
        // ActualText in place of its glyphs, in the line.
        const bool actual = name == "BDC" && !in_actual_span() && actual_text_of(pending_);
        if (name == "BDC" || name == "DP") replaced_ += redact_property_list(pending_, rules_, replacement_, hits_, actual);
        if (!keeps_line_join(name)) emit_group();
        std::vector<size_t> operands;
        for (size_t i = 0; i < pending_.size(); ++i)
            if (is_operand(pending_[i])) operands.push_back(i);
        track_state(name, operands);
        std::string raw;
        for (const auto& tok : pending_) raw += tok.getRawValue();
        raw += op.getRawValue();
        if (actual) open_span(raw, op.getRawValue());
        else if (name == "BMC" || name == "BDC") spans_.push_back(-1);
        hold(raw);
        pending_.clear();
        if (name == "EMC" && !spans_.empty()) {
            const int id = spans_.back();
            spans_.pop_back();
            if (id >= 0) close_span(id);
        }
    }

    // Content between text operations: written after the run held back, or at once.
    void hold(const std::string& raw) {
        if (!group_.empty()) group_.back().trail += raw;
        else if (head_active_) head_ += raw;
        else write(raw);
    }

    bool in_actual_span() const {
        return std::any_of(spans_.begin(), spans_.end(), [](int id) { return id >= 0; });
    }

    void open_span(const std::string& raw, const std::string& op) {
        if (group_.empty()) head_active_ = true;
        HeldSpan s;
        s.operands = pending_;
        s.op = op;
        s.actual = QPDFObjectHandle::newString(actual_text_of(s.operands)->getValue()).getUTF8Value();
        s.holder = group_.empty() ? -1 : int(group_.size()) - 1;
        s.at = group_.empty() ? head_.size() : group_.back().trail.size();
        s.len = raw.size();
        s.first = group_.size();
        spans_.push_back(next_span_);
        held_spans_.emplace(next_span_++, std::move(s));
    }

    // At the span's end: glyphs that read as its ActualText are read in the line as they are (the
    // ActualText is set to what the span reads after the rewrite); others are read apart, their
    // ActualText rewritten on its own.
    void close_span(int id) {
        auto it = held_spans_.find(id);
        if (it == held_spans_.end()) return;  // written already, rewritten on its own
        HeldSpan& s = it->second;
        s.closed = true;
        s.end = group_.size();
        std::string glyphs;
        for (size_t g = s.first; g < s.end; ++g)
            for (const ShownText& t : group_[g].shown) glyphs += t.text;
        if (s.first == s.end || without_white_space(glyphs) != without_white_space(s.actual)) settle_alone(s);
    }

    // Rewrites a span's ActualText with the rules on its own; the span is read apart from its line.
    // Whether a match reaches its start or end is noted: the text beside it may continue the match.
    void settle_alone(HeldSpan& s) {
        s.opaque = true;
        s.closed = true;
        if (s.end == SIZE_MAX) s.end = group_.size();
        for (const RedactRule& rule : rules_)
            for (auto [b, e] : rule_matches(rule, s.actual)) {
                s.edge_start = s.edge_start || b == 0;
                s.edge_end = s.edge_end || e == s.actual.size();
            }
        QPDFTokenizer::Token* t = actual_text_of(s.operands);
        RedactHits found;
        if (std::optional<std::string> out = redact_string_bytes(t->getValue(), rules_, replacement_, found)) {
            for (const auto& [category, n] : found) hits_[category] += n, replaced_ += n;
            *t = QPDFTokenizer::Token(QPDFTokenizer::tt_string, *out, QPDFObjectHandle::newString(*out).unparse(), "");
        }
    }

    // Sets a span's ActualText to the text it reads after the rewrite.
    static void set_actual_text(HeldSpan& s, const std::string& text) {
        QPDFObjectHandle str = QPDFObjectHandle::newUnicodeString(text);
        *actual_text_of(s.operands) = QPDFTokenizer::Token(QPDFTokenizer::tt_string, str.getStringValue(), str.unparse(), "");
    }

    // Writes what was held back in `holder` (-1: before the run), each held span's BDC as it now is.
    void write_held(const std::string& text, int holder) {
        size_t pos = 0;
        for (const auto& [id, s] : held_spans_) {
            if (s.holder != holder) continue;
            write(text.data() + pos, s.at - pos);
            for (const auto& tok : s.operands) write(tok.getRawValue());
            write(s.op);
            pos = s.at + s.len;
        }
        write(text.data() + pos, text.size() - pos);
    }

    // Whether a paragraph ends between the line from `line` to `end` and the line `next` begins: the
    // line stops well short of `longest` (the run's longest line end), or the next is set in from it.
    // An address or URL is broken at a line end only where the rest does not fit on the line.
    static bool ends_paragraph(const Placement& line, const Placement& end, const Placement& next, double longest) {
        constexpr double kIndent = 1.0;   // user space units: a wrapped line starts where the one before did, or left of it
        constexpr double kShort = 3.0;    // font sizes left free at the line's end
        if (!line.known || !next.known || std::abs(line.ux - next.ux) > 1e-6 || std::abs(line.uy - next.uy) > 1e-6)
            return false;
        return next.start > line.start + kIndent || (end.end && *end.end < longest - kShort * end.size);
    }

    // The farthest any operation of the run reaches along its line.
    double longest_line() const {
        double longest = -HUGE_VAL;
        for (const TextOp& t : group_)
            if (t.place.known && t.place.end) longest = std::max(longest, *t.place.end);
        return longest;
    }

    // The text of the run held back as readers read it: line by line, each line's glyphs with the
    // word spaces and composed accents readers read there, a hyphenated line joined to the next and
    // other lines following after a line break. Each string becomes a piece whose codes stand for
    // their stretch of this text.
    std::string read_group(std::vector<ShownPiece>& pieces, std::vector<size_t>& first,
                           std::vector<std::pair<size_t, size_t>>& apart) {
        auto read_apart = [&](size_t g) {
            return std::any_of(held_spans_.begin(), held_spans_.end(), [&](const auto& held) {
                const HeldSpan& s = held.second;
                return s.opaque && s.first < s.end && (s.first == g || s.end == g);
            });
        };
        // No rule matches across the mark of a span read apart: a match there is judged on its own.
        constexpr char kApart = '\x1F';
        std::string joined;
        paragraphs_.clear();
        const double longest = longest_line();
        std::vector<DrawnGlyph>& glyphs = line_glyphs_;
        std::vector<std::pair<size_t, size_t>>& owners = line_owners_;  // (piece, code) of each glyph of the line
        size_t strings = 0;
        for (const TextOp& t : group_) strings += t.strings.size();
        pieces.reserve(strings);  // the glyphs' texts point into the pieces
        size_t op = 0;
        while (op < group_.size()) {
            size_t last = op;
            while (last + 1 < group_.size() && follows(group_[last].place, group_[last + 1].place) == Follow::same_line) ++last;
            glyphs.clear();
            owners.clear();
            std::vector<std::pair<size_t, size_t>> marks;  // (glyph, operation) where a span read apart starts or ends
            for (size_t g = op; g <= last; ++g) {
                TextOp& t = group_[g];
                if (g > op && read_apart(g)) marks.emplace_back(glyphs.size(), g);
                first[g] = pieces.size();
                size_t k = 0;
                for (size_t i = 0; i < t.strings.size(); ++i) {
                    pieces.push_back({t.tokens[t.strings[i]].getValue(), std::move(t.shown[i]), t.codec.get()});
                    const ShownText& shown = pieces.back().shown;
                    for (size_t c = 0; c < shown.codes.size(); ++c, ++k) {
                        DrawnGlyph d = k < t.place.glyphs.size() ? t.place.glyphs[k] : DrawnGlyph{};
                        d.text = std::string_view(shown.text).substr(shown.codes[c].text_begin,
                                                                     shown.codes[c].text_end - shown.codes[c].text_begin);
                        if (k == 0 && g > op) d.gap = t.place.start - *group_[g - 1].place.end;
                        glyphs.push_back(d);
                        owners.emplace_back(pieces.size() - 1, c);
                    }
                }
            }
            LineText line = read_line(glyphs);
            for (auto [j, g] : marks) {
                const uint32_t off = j < line.ranges.size() ? line.ranges[j].first : uint32_t(line.text.size());
                line.text.insert(off, 1, kApart);
                for (auto& r : line.ranges)
                    if (r.first >= off) ++r.first, ++r.second;
                apart.emplace_back(joined.size() + off, g);
            }
            const bool more = last + 1 < group_.size();
            const bool cut = more && read_apart(last + 1);
            const bool hyphen_cut = more && !cut && cut_line_hyphen(line);
            const auto at = static_cast<uint32_t>(joined.size());
            for (size_t j = 0; j < owners.size(); ++j) {
                ShownCode& code = pieces[owners[j].first].shown.codes[owners[j].second];
                code.text_begin = at + line.ranges[j].first;
                code.text_end = at + line.ranges[j].second;
            }
            joined += line.text;
            if (cut) apart.emplace_back(joined.size(), last + 1);
            if (more && !hyphen_cut && !cut && ends_paragraph(group_[op].place, group_[last].place, group_[last + 1].place, longest))
                paragraphs_.push_back(joined.size());
            if (more && !hyphen_cut) joined += cut ? kApart : '\n';
            op = last + 1;
        }
        return joined;
    }

    // Matches the rules over the run's text as readers read it and writes each operation, rewritten
    // where a match touches it. Where the text before or after the run may continue it on the line
    // (`open_before_`, `open_after`: a width unknown), a match at that end may be part of a longer
    // one: the page is then left as it is, for the check to judge what readers read.
    void emit_group(bool open_after = false) {
        for (auto& [id, s] : held_spans_)
            if (!s.closed) settle_alone(s);
        if (group_.empty()) {
            write_held(head_, -1);
            end_held();
            return;
        }
        const bool open_before = std::exchange(open_before_, open_after);
        std::vector<ShownPiece> pieces;
        std::vector<size_t> first(group_.size() + 1, 0);
        std::vector<std::pair<size_t, size_t>> apart;  // (place in the text, operation) where a span read apart starts or ends
        std::string joined = read_group(pieces, first, apart);
        first[group_.size()] = pieces.size();
        if (!rules_.empty()) {
            LineBreaks breaks = ambiguous_breaks(joined, rules_, links_, paragraphs_);
            join_at(joined, breaks.joined, pieces, apart);
            broken_.insert(broken_.end(), breaks.broken.begin(), breaks.broken.end());
        }
        if (reading_) reading_->push_back(joined);
        std::optional<std::vector<StringPlan>> edit;
        const auto any_match = [&] {
            return std::any_of(rules_.begin(), rules_.end(), [&](const RedactRule& r) { return !rule_matches(r, joined).empty(); });
        };
        if (!joined.empty() && any_match()) {
            TracedText traced(joined);
            RuleRun run = run_rules(traced, rules_, replacement_, hits_);
            if (run.total > 0) {
                replaced_ += run.total;
                edit = plan_pieces(pieces, traced, joined.size());
                // A space drawn at that end ends the word there, whatever comes before or after.
                const std::vector<char> kept = kept_mask(joined.size(), traced);
                const bool at_start = open_before && !kept.front() && !starts_in_space(pieces.front().shown.text);
                const bool at_end = open_after && !kept.back() && !ends_in_space(pieces.back().shown.text);
                if (at_start || at_end || match_meets_actual_text(joined, kept, apart)) bad_ = true;
                for (auto& [id, s] : held_spans_)
                    if (!s.opaque) rewrite_actual_text(s, pieces, first, *edit, joined, traced);
            }
        }
        // ActualText read apart may match on its own into the text beside it.
        if (!edit && !apart.empty() && match_meets_actual_text(joined, std::vector<char>(joined.size(), 1), apart))
            bad_ = true;
        write_held(head_, -1);
        const std::map<int, double> reach = edit ? line_reach(*edit, first) : std::map<int, double>{};
        for (size_t g = 0; g < group_.size(); ++g) {
            TextOp& op = group_[g];
            std::optional<Edit> op_edit;
            if (edit) op_edit = op_rewrite(op, *edit, first[g], first[g + 1], reach);
            write_tokens(op.tokens, op_edit);
            if (op_edit) write(op_edit->after);
            write_held(op.trail, int(g));
        }
        // The token buffers are reused: a run may hold a whole page's operations.
        for (TextOp& op : group_) recycle(std::move(op.tokens));
        group_.clear();
        end_held();
    }

    void end_held() {
        held_spans_.clear();
        head_.clear();
        head_active_ = false;
    }

    // Whether a match reaches the edge of a span read apart from where readers read its ActualText
    // beside it, so that the match may go on in the ActualText (or from it into the line).
    bool match_meets_actual_text(const std::string& joined, const std::vector<char>& kept,
                                 const std::vector<std::pair<size_t, size_t>>& apart) const {
        for (auto [at, g] : apart) {
            for (const auto& [id, s] : held_spans_) {
                if (!s.opaque || s.first == s.end) continue;
                const bool before = at > 0 && !kept[at - 1], after = at + 1 < joined.size() && !kept[at + 1];
                const std::string_view text(joined);
                const bool beside_before = at > 0 && !ends_in_space(text.substr(0, at));
                const bool beside_after = at + 1 < joined.size() && !starts_in_space(text.substr(at + 1));
                if (s.first == g && ((before && !starts_in_space(s.actual)) || (s.edge_start && beside_before))) return true;
                if (s.end == g && ((after && !ends_in_space(s.actual)) || (s.edge_end && beside_after))) return true;
            }
        }
        return false;
    }

    // A span whose glyphs changed reads, in its ActualText, what its glyphs now read: the text kept
    // there and the replacements drawn there.
    static void rewrite_actual_text(HeldSpan& s, const std::vector<ShownPiece>& pieces, const std::vector<size_t>& first,
                                    const std::vector<StringPlan>& plan, const std::string& joined, const TracedText& traced) {
        size_t b = SIZE_MAX, e = 0;
        bool changed = false;
        for (size_t k = first[s.first]; k < first[s.end]; ++k) {
            changed = changed || plan_changes(plan[k]);
            for (const ShownCode& c : pieces[k].shown.codes) b = std::min<size_t>(b, c.text_begin), e = std::max<size_t>(e, c.text_end);
        }
        if (!changed || b >= e) return;
        std::string now;
        for (const Piece& p : traced.pieces()) {
            if (p.inserted) {
                if (p.anchor >= b && p.anchor < e) now += p.text;
                continue;
            }
            const size_t from = std::max(p.begin, b), to = std::min(p.begin + p.len, e);
            if (from < to) now.append(joined, from, to - from);
        }
        set_actual_text(s, now);
    }

    Tokens spare_tokens() {
        if (spare_.empty()) return {};
        Tokens t = std::move(spare_.back());
        spare_.pop_back();
        return t;
    }
    void recycle(Tokens&& t) {
        if (t.capacity() == 0) return;
        t.clear();
        spare_.push_back(std::move(t));
    }

    // How one operation of a group changes: its strings are pieces [from, to) of the group's plan.
    // The operation is written anew from its first operand: every kept glyph where it was, each
    // removed glyph's advance as a move, each replacement fitted to the room its match took.
    std::optional<Edit> op_rewrite(const TextOp& op, const std::vector<StringPlan>& plan, size_t from, size_t to,
                                   const std::map<int, double>& reach) {
        if (from == to || std::none_of(plan.begin() + long(from), plan.begin() + long(to), plan_changes)) return std::nullopt;
        std::optional<std::string> text = relaid(op, plan, from, reach);
        if (!text) return std::nullopt;
        size_t first = 0;
        while (!is_operand(op.tokens[first])) ++first;
        return Edit{first, op.tokens.size() - 1, *text, {}};
    }

    // An operation's strings and numbers in order: (string index, -1) or (-1, token index).
    static std::vector<std::pair<int, size_t>> show_elements(const TextOp& op) {
        std::vector<std::pair<int, size_t>> out;
        if (!op.array) {
            out.emplace_back(0, 0);
            return out;
        }
        int k = 0, depth = 0;
        for (size_t i = op.open + 1; i < op.close; ++i) {
            auto type = op.tokens[i].getType();
            if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) ++depth;
            if (type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) --depth;
            if (depth != 0) continue;
            if (type == QPDFTokenizer::tt_string) out.emplace_back(k++, 0);
            else if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real) out.emplace_back(-1, i);
        }
        return out;
    }

    // The line move ' and " make before showing, as operators of their own.
    static std::string line_prefix(const TextOp& op) {
        const std::string& name = op.tokens.back().getValue();
        if (name == "'") return "T*";
        if (name != "\"") return "";
        std::vector<std::string> operands;
        for (size_t i = 0; i < op.strings[0]; ++i)
            if (is_operand(op.tokens[i])) operands.push_back(op.tokens[i].getRawValue());
        return operands.size() == 2 ? fmt::format("{} Tw {} Tc T*", operands[0], operands[1]) : "T*";
    }

    std::optional<double> code_advance(const TextOp& op, std::string_view bytes, const Step& s) {
        return op.widths->advance(bytes.substr(s.byte_begin, s.byte_end - s.byte_begin), op.spacing);
    }

    // The room each replacement drawn in this operation has: from where it is drawn to the end of
    // the last glyph of its match in the operation, positioning between them included.
    std::optional<std::map<int, double>> rooms(const TextOp& op, const std::vector<StringPlan>& plan, size_t from,
                                               const std::map<int, double>& reach) {
        std::map<int, double> open, room;
        for (auto [k, tok] : show_elements(op)) {
            if (k < 0) {
                const double d = tj_displacement(tj_number(op.tokens[tok].getValue()), op.spacing);
                for (auto& [o, acc] : open) acc += d;
                continue;
            }
            const std::string& bytes = op.tokens[op.strings[size_t(k)]].getValue();
            for (const Step& s : plan[from + size_t(k)]) {
                if (s.kind == Step::Insert) open[s.owner] = room[s.owner] = 0;
                if (s.kind != Step::Remove) continue;
                auto adv = code_advance(op, bytes, s);
                if (!adv) return std::nullopt;
                if (open.count(s.owner)) room[s.owner] = open[s.owner] += *adv;
            }
        }
        for (auto& [o, r] : room)
            if (auto it = reach.find(o); it != reach.end() && op.user_scale > 0) r = std::max(r, it->second / op.user_scale);
        return room;
    }

    // How far along its line each replacement's match reaches, in user space, from its first removed
    // glyph to the end of its last one on the same line, where the match goes on into the line's
    // next operations and no kept glyph lies in between: the replacement may take all of that room.
    std::map<int, double> line_reach(const std::vector<StringPlan>& plan, const std::vector<size_t>& first) const {
        struct Span {
            size_t line;
            double begin, end;
        };
        std::map<int, Span> spans;
        std::vector<std::pair<size_t, std::pair<double, double>>> kept;  // (line, extent) of each kept glyph
        size_t line = 0;
        for (size_t g = 0; g < group_.size(); ++g) {
            const TextOp& op = group_[g];
            if (g > 0 && follows(group_[g - 1].place, op.place) != Follow::same_line) line = g;
            if (!op.place.known || op.user_scale <= 0) continue;
            double pen = op.place.start;
            size_t k = 0;
            for (size_t p = first[g]; p < first[g + 1]; ++p) {
                for (const Step& s : plan[p]) {
                    if (s.kind == Step::Insert || k >= op.place.glyphs.size()) continue;
                    const DrawnGlyph& d = op.place.glyphs[k++];
                    const double b = pen + d.gap, e = b + d.width;
                    pen = e;
                    if (s.kind == Step::Keep) {
                        kept.push_back({line, {std::min(b, e), std::max(b, e)}});
                    } else if (auto it = spans.find(s.owner); it == spans.end()) {
                        spans.emplace(s.owner, Span{line, b, e});
                    } else if (it->second.line == line) {
                        it->second.end = std::max(it->second.end, e);
                    }
                }
            }
        }
        std::map<int, double> reach;
        for (const auto& [o, span] : spans) {
            constexpr double eps = 0.01;
            const bool clear = std::none_of(kept.begin(), kept.end(), [&](const auto& k) {
                return k.first == span.line && k.second.second > span.begin + eps && k.second.first < span.end - eps;
            });
            if (clear && span.end > span.begin) reach[o] = span.end - span.begin;
        }
        return reach;
    }

    // The operation written anew; nothing (and the page refused) for vertical writing. Where the font
    // gives no widths (neither /Widths nor a standard font's name) nothing can be measured: the
    // replacement is drawn in the removed glyphs' place and the rest of the operation follows it.
    std::optional<std::string> relaid(const TextOp& op, const std::vector<StringPlan>& plan, size_t from,
                                      const std::map<int, double>& reach) {
        if (op.widths->vertical()) return refuse("is drawn in a vertical font");
        const std::optional<std::map<int, double>> room = rooms(op, plan, from, reach);
        ShowWriter w(line_prefix(op), op.spacing);
        bool in_removal = false;  // since the last kept glyph: a number there joins the moves
        for (auto [k, tok] : show_elements(op)) {
            if (k >= 0) {
                relay_string(w, op, size_t(k), plan[from + size_t(k)], room, in_removal);
            } else if (in_removal && room) {
                w.move(tj_displacement(tj_number(op.tokens[tok].getValue()), op.spacing));
            } else {
                w.number(op.tokens[tok].getRawValue());
            }
        }
        std::optional<std::string> out = w.finish();
        if (!out) return refuse("is drawn at a zero font size or scaling, where the space it took cannot be kept");
        return out;
    }

    // Writes one string's steps: kept codes, and replacements the page's font draws at their own
    // width, as string elements; removed codes as moves. Unmeasured (no room known), the string
    // keeps its form with the replacement in it.
    void relay_string(ShowWriter& w, const TextOp& op, size_t k, const StringPlan& plan,
                      const std::optional<std::map<int, double>>& room, bool& in_removal) {
        const auto& token = op.tokens[op.strings[k]];
        const std::string& bytes = token.getValue();
        std::string kept;
        double drawn_ahead = 0;  // the width of the replacements in `kept`, moved back after it
        auto flush = [&]() {
            if (!kept.empty()) w.glyphs(operand_for(op, token, kept));
            w.move(-drawn_ahead);
            kept.clear();
            drawn_ahead = 0;
        };
        for (const Step& s : plan) {
            if (s.kind == Step::Keep) {
                if (drawn_ahead != 0) flush();
                kept.append(bytes, s.byte_begin, s.byte_end - s.byte_begin);
                in_removal = false;
                continue;
            }
            in_removal = true;
            if (s.kind == Step::Remove) {
                if (!room) continue;
                flush();
                w.move(*code_advance(op, bytes, s));
                continue;
            }
            const double space = room ? room->at(s.owner) : HUGE_VAL;
            if (auto codes = op.codec->encode(s.text, op.shown[k])) {
                const auto natural = room ? shown_width(*op.codec, *op.widths, *codes, op.spacing) : 0.0;
                if (natural && fit_replacement(*natural, space).scale == 1) {
                    kept += *codes;
                    drawn_ahead += *natural;
                    continue;
                }
            }
            flush();
            const double width = draw_replacement(w, op, k, s.text, space);
            if (room) w.move(-width);
        }
        flush();
    }

    std::optional<std::string> refuse(const char* why) {
        if (refusal_.empty()) refusal_ = why;
        return std::nullopt;
    }

    // The width of codes in a font under the operation's spacing; nothing when a width is unknown.
    static std::optional<double> shown_width(const FontCodec& codec, const GlyphWidths& widths, const std::string& bytes,
                                             const TextSpacing& spacing) {
        std::vector<std::pair<size_t, size_t>> codes;
        for (const ShownCode& c : codec.decode(bytes).codes) codes.emplace_back(c.byte_begin, c.byte_end);
        auto advances = widths.advances(bytes, codes, spacing);
        if (!advances) return std::nullopt;
        double sum = 0;
        for (double a : *advances) sum += a;
        return sum;
    }

    // Draws a replacement in the page's font where it has the letters and their widths, else in a
    // standard font at the size in force; compressed (Tz) where wider than its room. Its width.
    double draw_replacement(ShowWriter& w, const TextOp& op, size_t k, const std::string& text, double room) {
        const std::string scale_back = fmt::format("{} Tz", content_number(op.spacing.horizontal_scale * 100));
        auto scaled = [&](const ReplacementFit& fit) {
            return fmt::format("{} Tz", content_number(op.spacing.horizontal_scale * 100 * fit.scale));
        };
        if (auto codes = op.codec->encode(text, op.shown[k])) {
            if (auto natural = shown_width(*op.codec, *op.widths, *codes, op.spacing)) {
                const ReplacementFit fit = fit_replacement(*natural, room);
                if (fit.scale != 1) w.between(scaled(fit));
                w.glyphs(operand_for(op, op.tokens[op.strings[k]], *codes));
                if (fit.scale != 1) w.between(scale_back);
                return fit.width;
            }
        }
        const bool cjk = needs_cjk_font(text);
        const std::string bytes = fallback_.bytes(text, cjk);
        const double natural = shown_width(fallback_.codec(cjk), fallback_.widths(cjk), bytes, op.spacing).value_or(0);
        const ReplacementFit fit = fit_replacement(natural, room);
        const std::string size = op.font_size.empty() ? "1" : op.font_size;
        w.between(fmt::format("/{} {} Tf", fallback_.name(cjk), size) + (fit.scale != 1 ? " " + scaled(fit) : ""));
        w.glyphs(cjk ? hex_operand(bytes) : literal_operand(bytes));
        std::string back = fit.scale != 1 ? scale_back : "";
        if (!op.font_raw.empty()) back += (back.empty() ? "" : " ") + fmt::format("{} {} Tf", op.font_raw, size);
        if (!back.empty()) w.between(back);
        return fit.width;
    }

    void write_tokens(const Tokens& tokens, const std::optional<Edit>& edit) {
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (edit && i == edit->first) {
                write(edit->text);
                i = edit->last;
                continue;
            }
            writeToken(tokens[i]);
        }
    }

    QPDFObjectHandle fonts_;
    CodecCache& cache_;
    FallbackFonts& fallback_;
    const std::vector<RedactRule>& rules_;
    std::string_view replacement_;
    RedactHits& hits_;
    Tokens pending_;
    std::vector<Tokens> spare_;
    std::vector<DrawnGlyph> line_glyphs_;                 // reused by read_group
    std::vector<std::pair<size_t, size_t>> line_owners_;  // reused by read_group
    std::vector<TextOp> group_;  // text operations held back: each but the last ends a line in a hyphen
    std::optional<std::string> current_font_;
    std::shared_ptr<FontReading> current_reading_;
    std::string font_raw_, font_size_;  // the operands of the Tf in force, as written
    TextSpacing spacing_;               // Tc, Tw, Tz in force (the size is read from font_size_)
    struct SavedState {
        std::optional<std::string> name;
        std::string raw, size;
        TextSpacing spacing;
        double rise, leading;
        LineMatrix ctm;
    };
    std::vector<SavedState> state_stack_;
    std::string refusal_;  // why a match on the page cannot be replaced in place
    LineMatrix line_;
    LineMatrix ctm_;  // from the page's content start: where the page places its text
    double leading_ = 0;
    double rise_ = 0;  // Ts
    std::optional<double> pen_ = 0;  // along the line from the line matrix, in text space; nothing when unknown
    uint32_t replaced_ = 0;
    bool bad_ = false;
    std::vector<std::string>* reading_ = nullptr;
    bool open_before_ = false;  // the run held back may continue the text before it on its line
    std::vector<std::string> links_;  // where the page's links lead, escapes decoded
    std::vector<std::pair<size_t, bool>> broken_;
    std::vector<size_t> paragraphs_;  // the line breaks of the run read last before an indented line
    std::vector<int> spans_;    // the marked-content spans open, each its held span's id or -1
    std::map<int, HeldSpan> held_spans_;  // the spans with ActualText whose BDC is held back with the run
    int next_span_ = 0;
    std::string head_;          // content held back before the run's first operation
    bool head_active_ = false;  // a span with ActualText opened with no run held back
};

QPDFObjectHandle page_fonts(QPDF& q, QPDFObjectHandle page) {
    auto res = resolve_inherited(q, page.getObjGen(), "Resources");
    if (!res || !res->isDictionary()) return QPDFObjectHandle::newNull();
    return res->getKey("/Font");
}

}  // namespace

PageRewrite rewrite_page(QPDF& q, QPDFPageObjectHelper& page, CodecCache& cache, FallbackFonts& fallback,
                         const std::vector<RedactRule>& rules, std::string_view replacement, RedactHits& hits,
                         std::vector<std::string> links, std::vector<std::string>* reading) {
    PageRedactor redactor(page_fonts(q, page.getObjectHandle()), cache, fallback, rules, replacement, hits, std::move(links));
    redactor.collect_reading(reading);
    PageRewrite out;
    Pl_String sink("redacted content", nullptr, out.content);
    page.filterContents(&redactor, &sink);
    out.replaced = redactor.replaced();
    out.bad = redactor.bad();
    out.refusal = redactor.refusal();
    out.broken = redactor.broken();
    return out;
}

}  // namespace lumadoc::pdf
