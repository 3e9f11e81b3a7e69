#include "pdf/draw_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "pdf/inspect.hpp"
#include "pdf/merge_split.hpp"
#include "pdf/page_range.hpp"
#include "security/atomic_io.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

using OH = QPDFObjectHandle;

OH name(std::string_view n) { return OH::newName("/" + std::string(n)); }

OH int_array(std::initializer_list<long long> values) {
    OH a = OH::newArray();
    for (long long v : values) a.appendItem(OH::newInteger(v));
    return a;
}

// Relies on next_code_point moving pos forward; an empty text makes no call.
template <class F>
void for_each_char(std::string_view text, F&& f) {
    for (size_t pos = 0; pos < text.size();) f(next_code_point(text, pos));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hex digits, or "+" and one digit (read as that digit).
int hex_byte(char a, char b) {
    if (a == '+') return hex_digit(b);
    int hi = hex_digit(a), lo = hex_digit(b);
    return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

bool latin_font_char(char32_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF); }

struct CodeRange {
    char32_t first, last;
};

constexpr CodeRange kGb1Ranges[] = {
#include "pdf/draw_helpers_gb1.inc"
};

// "U+D55C (한)"; a control character is named by its code point alone.
std::string describe_char(char32_t c) {
    std::string out = fmt::format("U+{:04X}", static_cast<uint32_t>(c));
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return out;
    out += " (";
    append_utf8(out, c);
    return out + ")";
}

}  // namespace

// The font chosen here and the text operand must agree: Helvetica goes with the literal string
// form, the Type0 font with UTF-16BE hex. Neither font program is embedded, so the viewer supplies
// the glyphs. The bold flag has an effect only for Helvetica.
QPDFObjGen add_pdf_font(QPDF& doc, bool cjk, bool bold) {
    if (!cjk) {
        OH font = OH::newDictionary();
        font.replaceKey("/Type", name("Font"));
        font.replaceKey("/Subtype", name("Type1"));
        font.replaceKey("/BaseFont", name(bold ? "Helvetica-Bold" : "Helvetica"));
        font.replaceKey("/Encoding", name("WinAnsiEncoding"));
        return doc.makeIndirectObject(font).getObjGen();
    }
    OH descriptor = OH::newDictionary();
    descriptor.replaceKey("/Type", name("FontDescriptor"));
    descriptor.replaceKey("/FontName", name("STSong-Light"));
    descriptor.replaceKey("/Flags", OH::newInteger(4));
    descriptor.replaceKey("/FontBBox", int_array({-250, -143, 1000, 880}));
    descriptor.replaceKey("/ItalicAngle", OH::newInteger(0));
    descriptor.replaceKey("/Ascent", OH::newInteger(880));
    descriptor.replaceKey("/Descent", OH::newInteger(-120));
    descriptor.replaceKey("/CapHeight", OH::newInteger(880));
    descriptor.replaceKey("/StemV", OH::newInteger(93));
    // PDF requires a font descriptor to be an indirect object, so it cannot sit inside the
    // descendant font.
    OH descriptor_ref = doc.makeIndirectObject(descriptor);

    OH info = OH::newDictionary();
    info.replaceKey("/Registry", OH::newString("Adobe"));
    info.replaceKey("/Ordering", OH::newString("GB1"));
    info.replaceKey("/Supplement", OH::newInteger(4));
    OH descendant = OH::newDictionary();
    descendant.replaceKey("/Type", name("Font"));
    descendant.replaceKey("/Subtype", name("CIDFontType0"));
    descendant.replaceKey("/BaseFont", name("STSong-Light"));
    descendant.replaceKey("/CIDSystemInfo", info);
    descendant.replaceKey("/FontDescriptor", descriptor_ref);
    // Widths are in thousandths of the font size. The default is a full em, and the W entry gives
    // CIDs 1 to 95 half an em: at size 12 that is 12 and 6 points.
    descendant.replaceKey("/DW", OH::newInteger(1000));
    descendant.replaceKey("/W", int_array({1, 95, 500}));
    OH descendant_ref = doc.makeIndirectObject(descendant);

    OH font = OH::newDictionary();
    font.replaceKey("/Type", name("Font"));
    font.replaceKey("/Subtype", name("Type0"));
    font.replaceKey("/BaseFont", name("STSong-Light"));
    // This predefined CMap reads the string as UTF-16BE and maps it to Adobe-GB1 CIDs, so it has
    // to match both CIDSystemInfo and encode_utf16be_hex.
    font.replaceKey("/Encoding", name("UniGB-UTF16-H"));
    OH kids = OH::newArray();
    kids.appendItem(descendant_ref);
    font.replaceKey("/DescendantFonts", kids);
    return doc.makeIndirectObject(font).getObjGen();
}

std::string stamp_text(std::string_view option) { return std::string(trim_unicode(compose_nfc(option))); }

bool needs_cjk_font(std::string_view text) {
    bool cjk = false;
    for_each_char(text, [&](char32_t c) {
        if (!latin_font_char(c)) cjk = true;
    });
    return cjk;
}

bool gb1_can_draw(char32_t c) {
    auto it = std::upper_bound(std::begin(kGb1Ranges), std::end(kGb1Ranges), c,
                               [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(kGb1Ranges) && c <= std::prev(it)->last;
}

Status check_drawable_text(std::string_view text, std::string_view reason) {
    // The Latin font holds every character that keeps a text on it.
    std::optional<char32_t> first_cjk, undrawable;
    for_each_char(text, [&](char32_t c) {
        if (!first_cjk && !latin_font_char(c)) first_cjk = c;
        if (!undrawable && !gb1_can_draw(c)) undrawable = c;
    });
    if (!first_cjk || !undrawable) return Unit{};
    if (latin_font_char(*undrawable))  // a Latin letter the Chinese font lacks, in a text that needs it
        return LumadocError::invalid_argument(fmt::format("{} cannot be drawn together with {}: {}",
                                                          describe_char(*undrawable), describe_char(*first_cjk),
                                                          reason));
    return LumadocError::invalid_argument(fmt::format("{} cannot be drawn: {}", describe_char(*undrawable), reason));
}

std::string escape_pdf_literal(std::string_view text) {
    std::string out;
    for_each_char(text, [&](char32_t c) {
        // An unescaped parenthesis could end the string early, and a lone backslash would swallow
        // the character after it.
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else if (c >= 0x7F && c <= 0xFF) {
            // Three octal digits, so that a digit following in the text is not read as part of the
            // escape: U+00E9 becomes \351.
            out += fmt::format("\\{:03o}", static_cast<unsigned>(c));
        }
        // Control characters and anything past Latin-1 cannot be shown by WinAnsi: dropped.
    });
    return out;
}

std::string encode_utf16be_hex(std::string_view text) {
    std::string out;
    for_each_char(text, [&](char32_t c) {
        if (c >= 0x10000) {
            // Splits into a surrogate pair. U+1F600 leaves v = 0xF600, whose upper bits give D83D
            // and whose lower ten bits give DE00.
            char32_t v = c - 0x10000;
            out += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        } else {
            out += fmt::format("{:04X}", static_cast<unsigned>(c));
        }
    });
    return out;
}

std::string format_pdf_text_operand(std::string_view text, bool cjk) {
    return cjk ? "<" + encode_utf16be_hex(text) + ">" : "(" + escape_pdf_literal(text) + ")";
}

Rgb parse_hex_rgb(std::string_view text, Rgb fallback) {
    std::string_view s = trim_unicode(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // The size is in bytes. Six bytes of non-ASCII text pass this test but then fail as hex digits
    // and give the fallback too.
    if (s.size() != 6) return fallback;
    int r = hex_byte(s[0], s[1]), g = hex_byte(s[2], s[3]), b = hex_byte(s[4], s[5]);
    if (r < 0 || g < 0 || b < 0) return fallback;
    // PDF colour components run from 0 to 1: "#FF8000" gives 1, about 0.502, and 0.
    return {r / 255.0, g / 255.0, b / 255.0};
}

// Uses fixed factors instead of font metrics, so it suits placement but not exact fitting. "Hi" at
// size 10 gives 5.6 + 3.6 = 9.2.
double approx_text_width(std::string_view text, double font_size) {
    double width = 0;
    for_each_char(text, [&](char32_t c) {
        double factor = 1.0;
        if (c < 0x80) {
            static constexpr std::string_view narrow = " ,-./1:;Iil";
            factor = narrow.find(static_cast<char>(c)) != std::string_view::npos ? 0.36 : 0.56;
        }
        width += factor * font_size;
    });
    return width;
}

QPDFObjectHandle resolve_subdict(QPDF&, QPDFObjectHandle dict, std::string_view key) {
    if (dict.isDictionary()) {
        OH v = dict.getKey("/" + std::string(key));
        // A copy, because the original may be shared by other pages; a key added to it in place
        // would show up there as well. The caller has to store the copy back for it to take
        // effect.
        if (v.isDictionary()) return v.shallowCopy();
    }
    return OH::newDictionary();
}

QPDFObjectHandle clone_page_resources(QPDF& doc, QPDFObjGen page) {
    auto v = find_inherited_attr(doc, page, "Resources");
    if (v && v->isDictionary()) return v->shallowCopy();
    return OH::newDictionary();
}

// The identifier tells pages with shared resources apart from the rest. Resources stored directly
// have no identifier and give nullopt.
std::optional<QPDFObjGen> page_resources_ref_id(QPDF& doc, QPDFObjGen page) {
    auto v = find_inherited_attr(doc, page, "Resources");
    if (v && v->isIndirect()) return v->getObjGen();
    return std::nullopt;
}

bool attach_overlay_stream(QPDF& doc, QPDFObjGen page_id, QPDFObjGen resources, QPDFObjGen stream,
                           std::optional<QPDFObjGen> opener) {
    OH page = doc.getObject(page_id);
    if (!page.isDictionary()) return false;
    // Set on the page itself, which overrides an inherited entry without touching the parent node
    // or its other pages.
    page.replaceKey("/Resources", doc.getObject(resources));
    OH added = doc.getObject(stream);
    OH old = page.getKey("/Contents");
    // A null Contents counts as none, so no null ends up in the list built below.
    bool present = page.hasKey("/Contents") && !old.isNull();
    if (!opener) {
        if (!present) {
            page.replaceKey("/Contents", added);
        } else if (old.isArray() && !old.isIndirect()) {
            old.appendItem(added);
        } else {
            OH pair = OH::newArray();
            pair.appendItem(old);
            pair.appendItem(added);
            page.replaceKey("/Contents", pair);
        }
        return true;
    }
    // A new array is built instead of changing the old one, which other pages may refer to. Old
    // contents s1 and s2 become opener, s1, s2, added; the streams themselves are not copied.
    OH list = OH::newArray();
    list.appendItem(doc.getObject(*opener));
    if (present) {
        // A reference to an array is read as the array: nesting it would leave the page unreadable.
        if (old.isArray()) {
            for (auto& item : old.aitems()) list.appendItem(item);
        } else {
            list.appendItem(old);
        }
    }
    list.appendItem(added);
    page.replaceKey("/Contents", list);
    return true;
}

std::string fmt_fixed(double v, int decimals) {
    if (!std::isfinite(v)) v = 0;  // "inf" would break the content stream
    return fmt::format("{:.{}f}", v, decimals);
}

// Gives a map key that treats nearly equal boxes as the same: 612.0 and 612.004 both become 61200.
MediaBoxKey media_box_key(const std::array<double, 4>& box) {
    MediaBoxKey key{};
    for (size_t i = 0; i < 4; ++i) {
        double r = std::round(box[i] * 100);
        // Special cases come before the cast, since converting NaN or an out-of-range double to an
        // integer is undefined. The upper literal is rounded to 2^63 as a double, one more than
        // int64_t holds, hence >= and not >.
        if (std::isnan(r)) key[i] = 0;
        else if (r >= 9223372036854775807.0) key[i] = INT64_MAX;
        else if (r <= -9223372036854775808.0) key[i] = INT64_MIN;
        else key[i] = static_cast<int64_t>(r);
    }
    return key;
}

namespace {

using Box = std::array<double, 4>;

// What viewers show: the CropBox clipped to the MediaBox; the MediaBox when there is no usable
// CropBox, when it covers the whole MediaBox, or when the two do not overlap. Both boxes come
// normalised, so a box stored corner first is the same page.
Box visible_box(QPDF& doc, QPDFObjGen page) {
    const Box m = page_media_box(doc, page);
    const auto crop = read_page_box(resolve_inherited(doc, page, "CropBox"));
    if (!crop) return m;
    const Box& c = *crop;
    const Box clipped = {std::max(m[0], c[0]), std::max(m[1], c[1]), std::min(m[2], c[2]), std::min(m[3], c[3])};
    if (!(clipped[0] < clipped[2] && clipped[1] < clipped[3])) return m;
    if (media_box_key(clipped) == media_box_key(m)) return m;
    return clipped;
}

}  // namespace

PageFrame page_frame(QPDF& doc, QPDFObjGen page) {
    PageFrame f;
    f.visible = visible_box(doc, page);
    const int64_t r = page_rotation(doc, page);
    f.rotation = r % 90 == 0 ? static_cast<int>(r) : 0;  // viewers show other angles upright
    if (f.rotation == 0) {
        f.box = f.visible;
        return f;
    }
    const double w = f.visible[2] - f.visible[0], h = f.visible[3] - f.visible[1];
    f.box = f.rotation == 180 ? Box{0, 0, w, h} : Box{0, 0, h, w};
    return f;
}

std::string PageFrame::placement() const {
    if (rotation == 0) return "";
    const auto [x1, y1, x2, y2] = visible;
    // Reader x runs up the page at 90, leftwards at 180 and down at 270; the origin is the corner
    // the reader sees bottom-left.
    struct M {
        double a, b, c, d, e, f;
    };
    const M m = rotation == 90    ? M{0, 1, -1, 0, x2, y1}
                : rotation == 180 ? M{-1, 0, 0, -1, x2, y2}
                                  : M{0, -1, 1, 0, x1, y2};
    return fmt_fixed(m.a, 5) + " " + fmt_fixed(m.b, 5) + " " + fmt_fixed(m.c, 5) + " " + fmt_fixed(m.d, 5) + " " +
           fmt_fixed(m.e, 2) + " " + fmt_fixed(m.f, 2) + " cm\n";
}

PageFrameKey page_frame_key(const PageFrame& frame) { return {media_box_key(frame.visible), frame.rotation}; }

std::vector<std::pair<uint32_t, QPDFObjGen>> list_pages(QPDF& doc) {
    std::vector<std::pair<uint32_t, QPDFObjGen>> out;
    uint32_t n = 0;
    for (auto& page : doc.getAllPages()) out.emplace_back(++n, page.getObjGen());
    return out;
}

// Considers the names in use on the given pages only, so the list must cover the pages that will
// be drawn on. With base "F" and both F and F1 taken, the answer is F2.
std::string fresh_resource_name(QPDF& doc, const std::vector<QPDFObjGen>& pages, std::string_view category,
                                std::string_view base) {
    std::set<std::string> used;
    std::set<QPDFObjGen> seen_refs;
    for (QPDFObjGen page : pages) {
        if (auto ref = page_resources_ref_id(doc, page)) {
            // Pages with the same resources reference have the same names, so one look is enough.
            if (!seen_refs.insert(*ref).second) continue;
        }
        OH sub = resolve_subdict(doc, clone_page_resources(doc, page), category);
        // Keys come with their leading slash, while base and the candidates have none.
        for (auto& key : sub.getKeys()) used.insert(key.substr(1));
    }
    std::string candidate(base);
    for (unsigned suffix = 1; used.count(candidate); ++suffix) candidate = fmt::format("{}{}", base, suffix);
    return candidate;
}

Result<StampTargets> select_stamp_targets(const std::vector<std::pair<uint32_t, QPDFObjGen>>& pages,
                                          const std::optional<std::string>& page_range) {
    const auto n = static_cast<uint32_t>(pages.size());
    // One slot more than there are pages, so a page number from 1 is the index; slot 0 stays
    // unused.
    std::vector<bool> selected(n + 1, true);
    if (page_range && !trim_unicode(*page_range).empty()) {
        auto chosen = LMD_TRY(parse_page_range(*page_range, n));
        std::fill(selected.begin(), selected.end(), false);
        // Marking slots merges duplicates and brings the targets into page order, whatever order
        // the range had. Indexing relies on the parser, which is given n, answering no number
        // above it.
        for (uint32_t p : chosen) selected[p] = true;
    }
    StampTargets targets;
    for (auto& [number, id] : pages)
        if (selected[number]) {
            targets.pages.push_back(id);
            targets.numbers.push_back(number);
        }
    return targets;
}

std::string overlay_prologue(std::string_view gs_name, const PageFrame& frame) {
    return "Q\nq\n/" + std::string(gs_name) + " gs\n" + frame.placement();
}

// Resources are built at most once for a pair of old reference and tag. On a cache hit the entries
// are not looked at, so calls with different entries need different tags. The old reference is
// read before the page is changed, because attaching the stream replaces it.
bool OverlayGrafter::graft(QPDFObjGen page, const std::vector<OverlayEntry>& entries, QPDFObjGen stream,
                           std::string_view cache_tag) {
    std::optional<QPDFObjGen> orig = page_resources_ref_id(doc_, page);
    std::optional<QPDFObjGen> res_id;
    if (orig) {
        auto it = cache_.find({*orig, std::string(cache_tag)});
        if (it != cache_.end()) res_id = it->second;
    }
    if (!res_id) {
        OH res = clone_page_resources(doc_, page);
        for (const auto& e : entries) {
            // Taken from res, which already has the earlier entries, so two entries of one
            // category end up together.
            OH sub = resolve_subdict(doc_, res, e.category);
            sub.replaceKey("/" + e.name, doc_.getObject(e.object));
            res.replaceKey("/" + e.category, sub);
        }
        res_id = doc_.makeIndirectObject(res).getObjGen();
        // Direct resources have no key to share by, so such a page gets a resources object of its
        // own.
        if (orig) cache_[{*orig, std::string(cache_tag)}] = *res_id;
    }
    if (!opener_) opener_ = add_content_stream(doc_, "q\n");
    return attach_overlay_stream(doc_, page, *res_id, stream, opener_);
}

uint32_t graft_per_frame(QPDF& doc, const std::vector<QPDFObjGen>& targets, const std::vector<OverlayEntry>& entries,
                         const std::function<std::string(const PageFrame& frame)>& draw) {
    std::map<PageFrameKey, QPDFObjGen> streams;
    OverlayGrafter grafter(doc);
    uint32_t stamped = 0;
    for (QPDFObjGen page : targets) {
        const PageFrame frame = page_frame(doc, page);
        const PageFrameKey key = page_frame_key(frame);
        auto it = streams.find(key);
        if (it == streams.end()) it = streams.emplace(key, add_content_stream(doc, draw(frame))).first;
        if (grafter.graft(page, entries, it->second)) ++stamped;
    }
    return stamped;
}

QPDFObjectHandle new_flate_stream(QPDF& doc, std::string_view data) {
    // The worst-case size, so compression cannot run out of room. compress2 then overwrites bound
    // with the real length, to which the string is cut.
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    std::string packed(bound, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                       reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                       Z_DEFAULT_COMPRESSION);
    // No Filter is set on this path, so readers take the bytes as plain data.
    if (rc != Z_OK) return OH::newStream(&doc, std::string(data));
    packed.resize(bound);
    OH s = OH::newStream(&doc, packed);
    s.getDict().replaceKey("/Filter", name("FlateDecode"));
    return s;
}

QPDFObjGen add_content_stream(QPDF& doc, std::string data) { return new_flate_stream(doc, data).getObjGen(); }

Result<OperationResult> save_stamped(QPDF& doc, std::string_view output, uint32_t page_count, std::string summary) {
    LMD_TRY(security::save_pdf_atomic(doc, output, [](QPDFWriter& w) {
        w.setPreserveUnreferencedObjects(true);
        // This keeps qpdf from compressing unfiltered streams, and the decode level below keeps it
        // from unpacking filtered ones.
        w.setCompressStreams(false);
        w.setDecodeLevel(qpdf_dl_none);
    }));
    return written_result(output, page_count, std::move(summary));
}

// The lower-case ca applies to fills and the upper-case CA to strokes. PDF expects a value from 0
// to 1; it is written as given, with six decimals.
QPDFObjGen add_opacity_state(QPDF& doc, double opacity) {
    OH gs = OH::newDictionary();
    gs.replaceKey("/Type", name("ExtGState"));
    gs.replaceKey("/ca", OH::newReal(opacity, 6));
    gs.replaceKey("/CA", OH::newReal(opacity, 6));
    return doc.makeIndirectObject(gs).getObjGen();
}

}  // namespace lumadoc::pdf
