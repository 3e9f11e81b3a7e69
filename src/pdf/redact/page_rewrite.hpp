// The rewrite of a page's content: every text operation read as readers read its line, matched
// by the rules, and written anew where a match touches it, every other glyph where it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/redact.hpp"
#include "pdf/redact/fallback_fonts.hpp"

namespace lumadoc::pdf {

// What the rewrite made of a page's content.
struct PageRewrite {
    std::string content;   // the content rewritten
    uint32_t replaced = 0;  // the matches replaced (counted in the hits given)
    bool bad = false;       // content that does not parse, or a match readers may read longer: the page stays
    std::string refusal;    // why a match cannot be replaced without moving other text; empty when none
    std::vector<std::pair<size_t, bool>> broken;  // matches reaching a line break the rest may lie beyond: (rule, before)
};

// Rewrites a page's content with the rules; `links` are where its links lead (escapes decoded).
// With `reading`, collects the text of every run of operations matched as one. Throws what
// reading the content throws.
PageRewrite rewrite_page(QPDF& q, QPDFPageObjectHelper& page, CodecCache& cache, FallbackFonts& fallback,
                         const std::vector<RedactRule>& rules, std::string_view replacement, RedactHits& hits,
                         std::vector<std::string> links, std::vector<std::string>* reading = nullptr);

}  // namespace lumadoc::pdf
