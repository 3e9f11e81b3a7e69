#include "pdf/redact/fallback_fonts.hpp"

#include "pdf/draw_helpers.hpp"
#include "pdf/redact/string_plan.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

void FallbackFonts::start_page(QPDFObjGen page) {
    page_ = page;
    names_[0].clear();
    names_[1].clear();
}

const std::string& FallbackFonts::name(bool cjk) {
    used_ = true;
    std::string& n = names_[cjk];
    if (n.empty()) n = fresh_name(cjk);
    return n;
}

void FallbackFonts::attach(QPDFObjectHandle page) {
    if (names_[0].empty() && names_[1].empty()) return;
    QPDFObjectHandle res = clone_page_resources(q_, page_);
    QPDFObjectHandle fonts = resolve_subdict(q_, res, "Font");
    for (bool cjk : {false, true})
        if (!names_[cjk].empty()) fonts.replaceKey("/" + names_[cjk], font(cjk));
    res.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", q_.makeIndirectObject(res));
}

std::string FallbackFonts::bytes(std::string_view text, bool cjk) {
    if (cjk) return encode_redacted_string(true, text).substr(2);
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        out.push_back(static_cast<char>(c <= 0xFF ? c : '?'));
    }
    return out;
}

const FontCodec& FallbackFonts::codec(bool cjk) {
    read(cjk);
    return *readings_[cjk].codec;
}

const GlyphWidths& FallbackFonts::widths(bool cjk) {
    read(cjk);
    return *readings_[cjk].widths;
}

QPDFObjectHandle FallbackFonts::font(bool cjk) {
    if (!fonts_[cjk]) {
        fonts_[cjk] = add_pdf_font(q_, cjk, false);
        if (!cjk) add_helvetica_widths(q_.getObject(*fonts_[cjk]));
    }
    return q_.getObject(*fonts_[cjk]);
}

void FallbackFonts::read(bool cjk) {
    if (readings_[cjk].codec) return;
    readings_[cjk].codec = codec_for_font(font(cjk));
    readings_[cjk].widths = glyph_widths_for_font(font(cjk));
}

std::string FallbackFonts::fresh_name(bool cjk) const {
    static const char* const bases[2][3] = {{"F_LMDRED", "Rz", "Q9"}, {"F_LMDRED_CJK", "Rc", "Q8"}};
    std::string n;
    for (const char* base : bases[cjk]) {
        n = fresh_resource_name(q_, {page_}, "Font", base);
        if (remaining_matches(n, rules_, replacement_) == 0) break;
    }
    return n;
}

}  // namespace lumadoc::pdf
