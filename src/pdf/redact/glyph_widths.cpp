#include "pdf/redact/glyph_widths.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "file_io.hpp"
#include "pdf/redact/standard_widths.hpp"
#include "pdf/redact/font.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

std::optional<double> number_of(QPDFObjectHandle h) {
    double v = 0;
    if (!h.getValueAsNumber(v) || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string name_of(QPDFObjectHandle h) { return h.isName() ? h.getName() : ""; }

class NoWidths final : public GlyphWidths {
public:
    std::optional<double> width(std::string_view) const override { return std::nullopt; }
};

// ---- simple fonts -------------------------------------------------------------------------------

class SimpleWidths final : public GlyphWidths {
public:
    std::optional<double> width(std::string_view code) const override {
        if (code.size() != 1) return std::nullopt;
        return widths[uint8_t(code[0])];
    }
    std::array<std::optional<double>, 256> widths{};
};

// A Type 3 font's widths are in glyph space: its matrix takes them to text space.
std::optional<double> width_scale(QPDFObjectHandle font) {
    if (name_of(font.getKey("/Subtype")) != "/Type3") return 0.001;
    QPDFObjectHandle m = font.getKey("/FontMatrix");
    if (!m.isArray() || m.getArrayNItems() != 6) return std::nullopt;
    return number_of(m.getArrayItem(0));
}

void read_widths_array(QPDFObjectHandle font, double scale, SimpleWidths& out) {
    QPDFObjectHandle fd = font.getKey("/FontDescriptor");
    const double missing = fd.isDictionary() ? number_of(fd.getKey("/MissingWidth")).value_or(0) : 0;
    out.widths.fill(missing * scale);
    QPDFObjectHandle widths = font.getKey("/Widths");
    const auto first = static_cast<long long>(number_of(font.getKey("/FirstChar")).value_or(0));
    const int n = widths.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        const long long code = first + i;
        if (code < 0 || code > 255) continue;
        if (auto w = number_of(widths.getArrayItem(i))) out.widths[size_t(code)] = *w * scale;
    }
}

// A standard font without /Widths: each code's character, as the font's encoding names it.
void read_standard_widths(QPDFObjectHandle font, const StandardFont& sf, SimpleWidths& out) {
    auto codec = codec_for_font(font);
    for (int c = 0; c < 256; ++c) {
        const std::string text = codec->decode(std::string(1, static_cast<char>(c))).text;
        size_t pos = 0;
        if (text.empty()) continue;
        const char32_t cp = next_code_point(text, pos);
        if (pos != text.size()) continue;
        if (auto w = standard_char_width(sf, cp)) out.widths[size_t(c)] = *w / 1000.0;
    }
}

std::shared_ptr<const GlyphWidths> simple_widths(QPDFObjectHandle font) {
    auto out = std::make_shared<SimpleWidths>();
    const std::optional<double> scale = width_scale(font);
    if (!scale) return out;
    if (font.getKey("/Widths").isArray()) {
        read_widths_array(font, *scale, *out);
    } else if (name_of(font.getKey("/Subtype")) != "/Type3") {
        const std::string base = name_of(font.getKey("/BaseFont"));
        if (auto sf = standard_font(std::string_view(base).substr(base.empty() ? 0 : 1)))
            read_standard_widths(font, *sf, *out);
    }
    return out;
}

// ---- CID fonts ----------------------------------------------------------------------------------

uint32_t code_value(std::string_view b) {
    uint32_t v = 0;
    for (char c : b) v = (v << 8) | uint8_t(c);
    return v;
}

// Codes to CIDs: a CMap's ranges, then those of the CMap it uses, each sorted for search.
class CidMap {
public:
    void add(const std::vector<CMapData::CidRange>& ranges) {
        std::vector<Range> tier;
        for (const auto& r : ranges) tier.push_back({r.lo.size(), code_value(r.lo), code_value(r.hi), r.first_cid});
        std::sort(tier.begin(), tier.end(), [](const Range& a, const Range& b) { return key(a) < key(b); });
        if (!tier.empty()) tiers_.push_back(std::move(tier));
    }
    bool empty() const { return tiers_.empty(); }
    std::optional<uint32_t> cid(std::string_view code) const {
        const Range probe{code.size(), code_value(code), 0, 0};
        for (const auto& tier : tiers_) {
            auto it = std::upper_bound(tier.begin(), tier.end(), probe, [](const Range& a, const Range& b) { return key(a) < key(b); });
            if (it == tier.begin()) continue;
            --it;
            if (it->len == probe.len && probe.lo <= it->hi) return it->first + (probe.lo - it->lo);
        }
        return std::nullopt;
    }

private:
    struct Range {
        size_t len;
        uint32_t lo, hi, first;
    };
    static std::pair<size_t, uint32_t> key(const Range& r) { return {r.len, r.lo}; }
    std::vector<std::vector<Range>> tiers_;
};

// Where poppler's data keeps the predefined CMaps, by character collection ("Adobe-Japan1").
constexpr const char* kPredefinedCMaps = "/usr/share/poppler/cMap";

bool cmap_name_ok(std::string_view n) {
    return !n.empty() && n.size() < 64 && std::all_of(n.begin(), n.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The name a CMap's text uses ("/UniJIS-UCS2-H usecmap"), if any.
std::string used_cmap(std::string_view text) {
    const size_t at = text.find("usecmap");
    const size_t slash = at == std::string_view::npos ? at : text.rfind('/', at);
    if (slash == std::string_view::npos) return "";
    std::string_view n = text.substr(slash + 1, at - slash - 1);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\n' || n.back() == '\r' || n.back() == '\t')) n.remove_suffix(1);
    return std::string(n);
}

// A predefined CMap as poppler reads it, with the one it uses; nothing added where the data is missing.
void add_predefined(CidMap& map, const std::string& collection, const std::string& name, int depth = 0) {
    if (depth > 2 || !cmap_name_ok(collection) || !cmap_name_ok(name)) return;
    auto text = read_whole_file(std::string(kPredefinedCMaps) + "/" + collection + "/" + name);
    if (!text) return;
    map.add(parse_cmap(*text).cids);
    if (std::string base = used_cmap(*text); !base.empty()) add_predefined(map, collection, base, depth + 1);
}

class CidWidths final : public GlyphWidths {
public:
    enum class Codes { Identity, Mapped, Unknown };
    struct Run {
        uint32_t first = 0, last = 0;
        double width = 0;
    };

    std::optional<double> width(std::string_view code) const override {
        if (runs.empty()) return default_width;
        if (auto cid = cid_of(code)) return width_of_cid(*cid);
        // Adobe-GB1's Unicode CMaps put every character but printable ASCII (and U+00A0) above CID 95.
        if (gb1_unicode && highest_cid <= 95) return default_width;
        return std::nullopt;
    }
    bool vertical() const override { return is_vertical; }

    Codes codes = Codes::Unknown;
    CidMap map;
    bool gb1_unicode = false;  // our own fallback font's CMap: measured even without poppler's data
    std::vector<Run> runs;  // sorted by first CID
    uint32_t highest_cid = 0;
    double default_width = 1.0;
    bool is_vertical = false;

private:
    std::optional<uint32_t> cid_of(std::string_view code) const {
        switch (codes) {
            case Codes::Identity:
                if (code.size() == 2) return code_value(code);
                return std::nullopt;
            case Codes::Mapped:
                if (auto cid = map.cid(code)) return cid;
                break;
            case Codes::Unknown:
                break;
        }
        const uint32_t v = code_value(code);
        if (!gb1_unicode || code.size() != 2) return std::nullopt;
        if (v >= 0x20 && v <= 0x7E) return v - 0x1F;
        if (v == 0xA0) return 1;  // no-break space: the space glyph
        return std::nullopt;
    }
    double width_of_cid(uint32_t cid) const {
        auto it = std::upper_bound(runs.begin(), runs.end(), cid, [](uint32_t c, const Run& r) { return c < r.first; });
        for (size_t i = size_t(it - runs.begin()); i-- > 0 && reach[i] >= cid;)
            if (cid <= runs[i].last) return runs[i].width;
        return default_width;
    }

public:
    std::vector<uint32_t> reach;  // the highest CID any run up to each one covers
};

// /W: "c [w1 w2 ...]" and "first last w", in thousandths.
void read_w(QPDFObjectHandle w, CidWidths& out) {
    if (!w.isArray()) return;
    const int n = w.getArrayNItems();
    for (int i = 0; i + 1 < n;) {
        auto first = number_of(w.getArrayItem(i));
        QPDFObjectHandle next = w.getArrayItem(i + 1);
        if (!first || *first < 0) break;
        const auto c = static_cast<uint32_t>(*first);
        if (next.isArray()) {
            const int k = next.getArrayNItems();
            for (int j = 0; j < k; ++j)
                if (auto v = number_of(next.getArrayItem(j))) out.runs.push_back({c + uint32_t(j), c + uint32_t(j), *v / 1000});
            i += 2;
            continue;
        }
        auto last = number_of(next);
        auto v = i + 2 < n ? number_of(w.getArrayItem(i + 2)) : std::nullopt;
        if (!last || !v || *last < *first) break;
        out.runs.push_back({c, static_cast<uint32_t>(*last), *v / 1000});
        i += 3;
    }
    std::stable_sort(out.runs.begin(), out.runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& r : out.runs) {
        out.highest_cid = std::max(out.highest_cid, r.last);
        out.reach.push_back(out.highest_cid);
    }
}

// The CID font's character collection, "Registry-Ordering".
std::string collection_of(QPDFObjectHandle cid_font) {
    QPDFObjectHandle info = cid_font.getKey("/CIDSystemInfo");
    if (!info.isDictionary()) return "";
    QPDFObjectHandle registry = info.getKey("/Registry"), ordering = info.getKey("/Ordering");
    if (!registry.isString() || !ordering.isString()) return "";
    return registry.getStringValue() + "-" + ordering.getStringValue();
}

void read_encoding(QPDFObjectHandle enc, QPDFObjectHandle cid_font, CidWidths& out) {
    const std::string collection = collection_of(cid_font);
    std::string name = name_of(enc);
    if (enc.isStream()) {
        QPDFObjectHandle dict = enc.getDict();
        out.is_vertical = number_of(dict.getKey("/WMode")).value_or(0) == 1;
        try {
            auto buf = enc.getStreamData(qpdf_dl_generalized);
            out.map.add(parse_cmap(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize())).cids);
        } catch (const std::exception&) {
        }
        name = name_of(dict.getKey("/UseCMap"));
        if (!name.empty()) add_predefined(out.map, collection, name.substr(1));
    } else {
        out.is_vertical = name.size() > 2 && name.compare(name.size() - 2, 2, "-V") == 0;
        if (name == "/Identity-H" || name == "/Identity-V") {
            out.codes = CidWidths::Codes::Identity;
            return;
        }
        if (!name.empty()) add_predefined(out.map, collection, name.substr(1));
        out.gb1_unicode = collection == "Adobe-GB1" && (name.rfind("/UniGB-UCS2-", 0) == 0 || name.rfind("/UniGB-UTF16-", 0) == 0);
    }
    out.codes = out.map.empty() ? CidWidths::Codes::Unknown : CidWidths::Codes::Mapped;
}

std::shared_ptr<const GlyphWidths> cid_widths(QPDFObjectHandle font) {
    auto out = std::make_shared<CidWidths>();
    QPDFObjectHandle desc = font.getKey("/DescendantFonts");
    QPDFObjectHandle cid = desc.isArray() && desc.getArrayNItems() > 0 ? desc.getArrayItem(0) : QPDFObjectHandle::newNull();
    if (!cid.isDictionary()) return std::make_shared<NoWidths>();
    out->default_width = number_of(cid.getKey("/DW")).value_or(1000) / 1000;
    read_w(cid.getKey("/W"), *out);
    read_encoding(font.getKey("/Encoding"), cid, *out);
    return out;
}

}  // namespace

std::optional<double> GlyphWidths::advance(std::string_view code, const TextSpacing& s) const {
    const std::optional<double> w = width(code);
    if (!w) return std::nullopt;
    const double word = code.size() == 1 && code[0] == ' ' ? s.word_spacing : 0;
    return (*w * s.font_size + s.char_spacing + word) * s.horizontal_scale;
}

std::optional<std::vector<double>> GlyphWidths::advances(std::string_view bytes,
                                                         const std::vector<std::pair<size_t, size_t>>& codes,
                                                         const TextSpacing& s) const {
    std::vector<double> out;
    out.reserve(codes.size());
    for (auto [b, e] : codes) {
        auto a = advance(bytes.substr(b, e - b), s);
        if (!a) return std::nullopt;
        out.push_back(*a);
    }
    return out;
}

std::shared_ptr<const GlyphWidths> glyph_widths_for_font(QPDFObjectHandle font) {
    try {
        if (!font.isDictionary()) return std::make_shared<NoWidths>();
        if (name_of(font.getKey("/Subtype")) == "/Type0") return cid_widths(font);
        return simple_widths(font);
    } catch (const std::exception&) {
        return std::make_shared<NoWidths>();
    }
}

double tj_displacement(double number, const TextSpacing& s) {
    return -number / 1000 * s.font_size * s.horizontal_scale;
}

std::optional<double> tj_number_for(double displacement, const TextSpacing& s) {
    const double per_thousand = s.font_size * s.horizontal_scale;
    if (per_thousand == 0 || !std::isfinite(per_thousand)) return std::nullopt;
    return -displacement * 1000 / per_thousand;
}

void add_helvetica_widths(QPDFObjectHandle font) {
    // WinAnsiEncoding's codes 128..159 that name characters the metrics know.
    static const std::pair<int, char32_t> specials[] = {{0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D},
                                                        {0x95, 0x2022}, {0x96, 0x2013}, {0x97, 0x2014}};
    const StandardFont helvetica{StandardFont::Sans, false, false};
    QPDFObjectHandle widths = QPDFObjectHandle::newArray();
    for (int code = 32; code <= 255; ++code) {
        char32_t c = (code < 0x7F || code >= 0xA0) ? char32_t(code) : 0;
        for (auto [k, v] : specials)
            if (k == code) c = v;
        widths.appendItem(QPDFObjectHandle::newInteger(c ? standard_char_width(helvetica, c).value_or(0) : 0));
    }
    font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(32));
    font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(255));
    font.replaceKey("/Widths", widths);
}

}  // namespace lumadoc::pdf
