#include "pdf/redact_widths_standin.hpp"

#include <map>

namespace lumadoc::pdf {

namespace {

double number(QPDFObjectHandle o, double fallback = 0) {
    return o.isNumber() ? o.getNumericValue() : fallback;
}

class TableWidths : public GlyphWidths {
public:
    std::map<uint32_t, double> widths;
    std::optional<double> missing;
    double scale = 0.001;
    bool two_bytes = false, vert = false;
    std::optional<double> width(std::string_view code) const override {
        if (code.empty() || code.size() != (two_bytes ? 2u : 1u)) return std::nullopt;
        uint32_t c = uint8_t(code[0]);
        if (two_bytes) c = c << 8 | uint8_t(code[1]);
        auto it = widths.find(c);
        if (it != widths.end()) return it->second * scale;
        if (missing) return *missing * scale;
        return std::nullopt;
    }
    bool vertical() const override { return vert; }
};

}  // namespace

std::shared_ptr<const GlyphWidths> glyph_widths_for_font(QPDFObjectHandle font) {
    auto t = std::make_shared<TableWidths>();
    if (!font.isDictionary()) return t;
    if (font.getKey("/Subtype").isNameAndEquals("/Type0")) {
        QPDFObjectHandle enc = font.getKey("/Encoding");
        if (!enc.isName() || (enc.getName() != "/Identity-H" && enc.getName() != "/Identity-V")) return t;
        t->two_bytes = true;
        t->vert = enc.getName() == "/Identity-V";
        QPDFObjectHandle d = font.getKey("/DescendantFonts");
        if (!d.isArray() || d.getArrayNItems() < 1) return t;
        QPDFObjectHandle cid = d.getArrayItem(0);
        t->missing = number(cid.getKey("/DW"), 1000);
        QPDFObjectHandle w = cid.getKey("/W");
        if (!w.isArray()) return t;
        const int n = w.getArrayNItems();
        for (int i = 0; i + 1 < n;) {
            auto first = static_cast<uint32_t>(number(w.getArrayItem(i)));
            QPDFObjectHandle next = w.getArrayItem(i + 1);
            if (next.isArray()) {
                for (int k = 0; k < next.getArrayNItems(); ++k) t->widths[first + k] = number(next.getArrayItem(k));
                i += 2;
            } else if (i + 2 < n) {
                for (auto c = first; c <= static_cast<uint32_t>(number(next)) && c - first < 65536; ++c)
                    t->widths[c] = number(w.getArrayItem(i + 2));
                i += 3;
            } else {
                break;
            }
        }
        return t;
    }
    QPDFObjectHandle widths = font.getKey("/Widths");
    if (!widths.isArray()) return t;
    if (font.getKey("/Subtype").isNameAndEquals("/Type3")) {
        QPDFObjectHandle m = font.getKey("/FontMatrix");
        t->scale = m.isArray() && m.getArrayNItems() == 6 ? number(m.getArrayItem(0)) : 0.001;
    }
    QPDFObjectHandle fd = font.getKey("/FontDescriptor");
    if (fd.isDictionary() && fd.getKey("/MissingWidth").isNumber()) t->missing = number(fd.getKey("/MissingWidth"));
    const auto first = static_cast<uint32_t>(number(font.getKey("/FirstChar")));
    for (int i = 0; i < widths.getArrayNItems(); ++i) t->widths[first + i] = number(widths.getArrayItem(i));
    return t;
}

}  // namespace lumadoc::pdf
