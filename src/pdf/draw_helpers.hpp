// Drawing on existing pages: fonts, text operands, colours, a width estimate, and grafting an
// overlay stream with its named resources onto a page without disturbing what the page shows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "error.hpp"
#include "pdf/types.hpp"

namespace lumadoc::pdf {

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Adds a font dictionary (Helvetica / Helvetica-Bold with WinAnsi, or the CID-keyed STSong-Light
// as descriptor, descendant and Type0 font) and answers the font the page resources name.
QPDFObjGen add_pdf_font(QPDF& doc, bool cjk, bool bold);

// A stamp text as the user gave it, composed (NFC: e + U+0301 is the é the fonts draw) and trimmed.
std::string stamp_text(std::string_view option);

// True when some character lies outside U+0020..U+007E and U+00A0..U+00FF.
bool needs_cjk_font(std::string_view text);
// True when STSong-Light, as the stamps select its glyphs (UniGB-UTF16-H, Adobe-GB1 supplement 4),
// has a glyph for the character.
bool gb1_can_draw(char32_t c);
// Refuses (INVALID_ARGUMENT) a text holding a character that the font needs_cjk_font picks for it
// cannot draw, naming the first one, so it is never shown as another glyph or a box; `reason`
// ends the message.
Status check_drawable_text(std::string_view text,
                           std::string_view reason = "the stamps draw Latin and Chinese text");
// Body of a literal string (without the parentheses); characters it cannot show are dropped.
std::string escape_pdf_literal(std::string_view text);
// UTF-16BE code units as upper-case hex digits (without the angle brackets).
std::string encode_utf16be_hex(std::string_view text);
// "<hex>" when cjk, else "(literal)".
std::string format_pdf_text_operand(std::string_view text, bool cjk);
// "#RRGGBB" (any number of leading '#', white space trimmed); anything else gives the fallback.
Rgb parse_hex_rgb(std::string_view text, Rgb fallback);
// Rough width: 0.36 em for narrow ASCII, 0.56 em for other ASCII, 1 em from U+0080 up.
double approx_text_width(std::string_view text, double font_size);

// A copy of dict[key] when it is (or refers to) a dictionary, else an empty dictionary.
QPDFObjectHandle resolve_subdict(QPDF& doc, QPDFObjectHandle dict, std::string_view key);
// A copy of the page's (possibly inherited) resources dictionary, or an empty dictionary.
QPDFObjectHandle clone_page_resources(QPDF& doc, QPDFObjGen page);
// The identifier of the page's (possibly inherited) resources when stored as a reference.
std::optional<QPDFObjGen> page_resources_ref_id(QPDF& doc, QPDFObjGen page);
// Points the page at the resources object and adds the stream to its contents. With an opener
// (a stream holding "q"), Contents becomes [opener, old streams..., stream], so the overlay (which
// then starts with "Q") is drawn in the default graphics state whatever the page leaves behind.
// False when the page object is missing or no dictionary.
bool attach_overlay_stream(QPDF& doc, QPDFObjGen page, QPDFObjGen resources, QPDFObjGen stream,
                           std::optional<QPDFObjGen> opener = std::nullopt);

// Fixed-point with exactly `decimals` digits, locale-free, correctly rounded; "-0.00" kept.
std::string fmt_fixed(double v, int decimals);

// Each MediaBox number times 100, rounded half away from zero; NaN gives 0; saturating.
using MediaBoxKey = std::array<int64_t, 4>;
MediaBoxKey media_box_key(const std::array<double, 4>& box);

// The page as its reader sees it. Stamps place by `box`, the visible area (CropBox clipped to the
// MediaBox) in reader coordinates, upright; `placement()` maps those onto the page. A page without
// a distinct CropBox and without rotation has its MediaBox (corners in order) and no placement.
struct PageFrame {
    std::array<double, 4> visible;  // in page space, [left bottom right top]: the box the overlay covers
    int rotation = 0;               // 0, 90, 180 or 270, clockwise as shown
    std::array<double, 4> box;      // [x1 y1 x2 y2] in reader coordinates
    // "" for an upright page, else the "cm" line (ends in a line feed) turning reader coordinates
    // into page coordinates.
    std::string placement() const;
};
PageFrame page_frame(QPDF& doc, QPDFObjGen page);
// Pages with equal keys are stamped alike.
using PageFrameKey = std::pair<MediaBoxKey, int>;
PageFrameKey page_frame_key(const PageFrame& frame);

// The pages in page order as (number from 1, object identifier).
std::vector<std::pair<uint32_t, QPDFObjGen>> list_pages(QPDF& doc);

// One named resource an overlay draws with.
struct OverlayEntry {
    std::string category;  // "Font", "ExtGState", "XObject"
    std::string name;      // without the slash
    QPDFObjGen object;
};

// `base` when no page of `pages` has it in `category` of its resources, else base + "1", "2"...:
// stamping a file twice never redirects an earlier stamp to the new objects.
std::string fresh_resource_name(QPDF& doc, const std::vector<QPDFObjGen>& pages, std::string_view category,
                                std::string_view base);

// The pages a stamping call draws on, in page order: all of them, or those a non-blank range names.
struct StampTargets {
    std::vector<QPDFObjGen> pages;
    std::vector<uint32_t> numbers;  // each page's number from 1
};
Result<StampTargets> select_stamp_targets(const std::vector<std::pair<uint32_t, QPDFObjGen>>& pages,
                                          const std::optional<std::string>& page_range);

// How every overlay starts: "Q" closes the "q" put before the page's own content, then a fresh "q",
// the overlay's opacity state and the frame's placement.
std::string overlay_prologue(std::string_view gs_name, const PageFrame& frame);

// The overlay procedure for one call: new resources objects are shared between pages that shared
// their old resources reference (and the same cache tag), and the "q" opener stream is shared by all.
class OverlayGrafter {
public:
    explicit OverlayGrafter(QPDF& doc) : doc_(doc) {}
    // True when the page was changed (and so counts as stamped).
    bool graft(QPDFObjGen page, const std::vector<OverlayEntry>& entries, QPDFObjGen stream,
               std::string_view cache_tag = {});

private:
    QPDF& doc_;
    std::optional<QPDFObjGen> opener_;
    std::map<std::pair<QPDFObjGen, std::string>, QPDFObjGen> cache_;
};

// Grafts onto each target page the overlay `draw` makes for its frame, with the same resources
// everywhere; pages of one frame key share one stream. Answers how many pages were changed.
uint32_t graft_per_frame(QPDF& doc, const std::vector<QPDFObjGen>& targets, const std::vector<OverlayEntry>& entries,
                         const std::function<std::string(const PageFrame& frame)>& draw);

// A new stream holding the data Flate-compressed (left as it is when compression fails).
QPDFObjectHandle new_flate_stream(QPDF& doc, std::string_view data);
// Adds a content stream with the given data, Flate-compressed.
QPDFObjGen add_content_stream(QPDF& doc, std::string data);
// Writes a stamped document (nothing pruned, the page's own streams passed through as stored: new
// streams are compressed as they are made) and answers the result for the written file.
Result<OperationResult> save_stamped(QPDF& doc, std::string_view output, uint32_t page_count, std::string summary);

// Adds an ExtGState dictionary with ca and CA both set to the opacity.
QPDFObjGen add_opacity_state(QPDF& doc, double opacity);

}  // namespace lumadoc::pdf
