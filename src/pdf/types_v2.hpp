// Option records and enumerations: read from the page's JSON arguments, handed to one operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/json_read.hpp"

namespace lumadoc::pdf {

using json_read::ReadResult;
using nlohmann::json;

// rotate_delta is signed, so it can hold a turn either way. Neither number is checked against the
// document when read.
struct PagePlanItem {
    uint32_t source_page = 0;
    int64_t rotate_delta = 0;
};

// Numbers are kept as received. apply_text_watermark clamps size and opacity, so the defaults of 0
// would end up as 8 and 0.05 there; angle_deg is in degrees, and a positive angle turns the text
// counterclockwise.
struct WatermarkOptions {
    std::string text;
    double font_size = 0;
    double opacity = 0;
    double angle_deg = 0;
    std::string color_hex;
    // Passed on as it is, nullopt included, to the page selection.
    std::optional<std::string> page_range;
};

struct RedactionOptions {
    bool redact_phone = false;
    bool redact_id_card = false;
    bool redact_email = false;
    bool redact_bank_card = false;
    std::vector<std::string> custom_keywords;
    std::string replacement;
    std::optional<std::string> page_range;
};

// The order is shared with the name table in types_v2.cpp, which is indexed by these values; add
// or move an enumerator in both places together.
enum class StampPosition { BottomRight, BottomLeft, TopRight, TopLeft, Center, Custom };

struct ImageStampOptions {
    std::optional<std::string> page_range;
    StampPosition position = StampPosition::BottomRight;
    // Optional because 0 is a usable position and could not stand for "not given".
    std::optional<double> x_percent;  // absent: 80
    std::optional<double> y_percent;  // absent: 85
    double width_percent = 0;
    double opacity = 0;
    double margin_pt = 0;
};

struct HeaderFooterOptions {
    std::string header_left, header_center, header_right;
    std::string footer_left, footer_center, footer_right;
    std::optional<std::string> page_range;
    uint32_t start_number = 0;
    std::string bates_prefix;
    uint32_t bates_start = 0;
    uint32_t bates_digits = 0;
    double font_size = 0;
    double margin_pt = 0;
    std::string color_hex;
    double opacity = 0;
};

// nullopt and an empty string are different requests, so code using this must test has_value() and
// not just emptiness.
struct MetadataEditInput {
    std::optional<std::string> title, author, subject, keywords, creator;
};

// The permissions start as false, so a record that was never filled in allows nothing.
struct EncryptPdfOptions {
    std::string user_password;
    std::optional<std::string> owner_password;  // absent: the user password
    bool allow_print = false;
    bool allow_copy = false;
    bool allow_modify = false;
};

// Numbered from 0 to match the image mode names; the same rule of order holds for ExportTextFormat
// below.
enum class ImageToPdfMode { FitImage, A4Single, A4TwoUp, A4FourUp };
enum class ExportTextFormat { Txt, Markdown };

ReadResult<PagePlanItem> read_page_plan_item(const json& v);
ReadResult<std::vector<PagePlanItem>> read_page_plan(const json& v);
ReadResult<WatermarkOptions> read_watermark_options(const json& v);
ReadResult<RedactionOptions> read_redaction_options(const json& v);
ReadResult<ImageStampOptions> read_image_stamp_options(const json& v);
ReadResult<HeaderFooterOptions> read_header_footer_options(const json& v);
ReadResult<MetadataEditInput> read_metadata_edit_input(const json& v);
ReadResult<EncryptPdfOptions> read_encrypt_pdf_options(const json& v);

// The reverse of to_string: the name that to_string gives for an enumerator reads back as that
// enumerator.
ReadResult<StampPosition> read_stamp_position(const json& v);
ReadResult<ImageToPdfMode> read_image_to_pdf_mode(const json& v);
ReadResult<ExportTextFormat> read_export_text_format(const json& v);

// The returned text is a literal and outlives the call. A value cast from an unknown integer must
// not be passed, as it is used as a table index.
const char* to_string(StampPosition p);
const char* to_string(ImageToPdfMode m);
const char* to_string(ExportTextFormat f);

}  // namespace lumadoc::pdf
