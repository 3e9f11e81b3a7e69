/*
 * Reads JSON option values into typed records and hands back either the record or an error value.
 * Enumerations are read by finding the string in a name table and casting its position to the
 * enumerator; to_string indexes the same tables the other way. Record readers describe their
 * members in a static table of key, member pointer and value reader, and read_record does the work
 * from that table. The tables state types but no ranges, so limits such as the smallest font size
 * are left to the operation that uses the record.
 */
#include "pdf/types_v2.hpp"

namespace lumadoc::pdf {

using namespace json_read;

namespace {

// Position is meaning: entry 0 must be the name of BottomRight and entry 5 that of Custom.
// Swapping two entries still compiles but changes both reading and writing, so a new name goes at
// the same place as its enumerator.
const std::vector<std::string_view> kStampPositions = {"bottom-right", "bottom-left", "top-right",
                                                       "top-left",     "center",      "custom"};
// Same order as ImageToPdfMode: "a4_two_up" sits at 2, the value of A4TwoUp.
const std::vector<std::string_view> kImageModes = {"fit_image", "a4_single", "a4_two_up", "a4_four_up"};
const std::vector<std::string_view> kExportFormats = {"txt", "markdown"};

// Nothing ties E to its table except the caller's choice of both; a wrong pairing compiles and
// yields wrong enumerators.
template <class E>
ReadResult<E> read_enum(const json& v, const std::vector<std::string_view>& names) {
    auto idx = read_variant(v, names);
    // idx holds a different value type from the result, so its error is moved out and wrapped
    // anew.
    if (!idx) return unexpected(std::move(idx).error());
    // For example "center" is found at 4, which becomes StampPosition::Center.
    return static_cast<E>(*idx);
}

}  // namespace

// Has the same shape as read_u32 or read_string, which lets the image stamp table below use it as
// a field reader.
ReadResult<StampPosition> read_stamp_position(const json& v) { return read_enum<StampPosition>(v, kStampPositions); }
ReadResult<ImageToPdfMode> read_image_to_pdf_mode(const json& v) { return read_enum<ImageToPdfMode>(v, kImageModes); }
ReadResult<ExportTextFormat> read_export_text_format(const json& v) {
    return read_enum<ExportTextFormat>(v, kExportFormats);
}

// data() is a proper C string only because the tables view whole string literals. The index is
// unchecked, so p must be a named enumerator, and the table must already be built: do not call
// this from another file's static initialiser.
const char* to_string(StampPosition p) { return kStampPositions[static_cast<size_t>(p)].data(); }
const char* to_string(ImageToPdfMode m) { return kImageModes[static_cast<size_t>(m)].data(); }
const char* to_string(ExportTextFormat f) { return kExportFormats[static_cast<size_t>(f)].data(); }

ReadResult<PagePlanItem> read_page_plan_item(const json& v) {
    using T = PagePlanItem;
    // Built on the first call and shared by later ones; the language makes that first
    // initialisation thread-safe.
    static const std::vector<Field<T>> fields = {
        field("sourcePage", &T::source_page, read_u32),
        field("rotateDelta", &T::rotate_delta, read_i64),
    };
    return read_record(v, "PagePlanItem", fields);
}

// All or nothing: items keep their order and repeats are kept, while the first bad item ends the
// read and drops the plan so far. An empty array gives an empty plan.
ReadResult<std::vector<PagePlanItem>> read_page_plan(const json& v) {
    // Must come before the loop, because nlohmann also iterates over other kinds: null would pass
    // as an empty plan, and an object would be walked value by value.
    if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
    std::vector<PagePlanItem> plan;
    plan.reserve(v.size());
    for (const auto& e : v) {
        auto item = read_page_plan_item(e);
        if (!item) return unexpected(std::move(item).error());
        plan.push_back(*item);
    }
    return plan;
}

ReadResult<WatermarkOptions> read_watermark_options(const json& v) {
    using T = WatermarkOptions;
    // Here and in the tables below, optional_field goes with std::optional members and field with
    // plain ones; keep the pairing when a member changes type.
    static const std::vector<Field<T>> fields = {
        field("text", &T::text, read_string),
        field("fontSize", &T::font_size, read_f64),
        field("opacity", &T::opacity, read_f64),
        field("angleDeg", &T::angle_deg, read_f64),
        field("colorHex", &T::color_hex, read_string),
        optional_field("pageRange", &T::page_range, read_string),
    };
    return read_record(v, "WatermarkOptions", fields);
}

ReadResult<RedactionOptions> read_redaction_options(const json& v) {
    using T = RedactionOptions;
    // Keys and members are matched by hand. The four switches share one type, so exchanging two
    // member pointers would compile and redact the wrong kind of data.
    static const std::vector<Field<T>> fields = {
        field("redactPhone", &T::redact_phone, read_bool),
        field("redactIdCard", &T::redact_id_card, read_bool),
        field("redactEmail", &T::redact_email, read_bool),
        field("redactBankCard", &T::redact_bank_card, read_bool),
        field("customKeywords", &T::custom_keywords, read_string_list),
        field("replacement", &T::replacement, read_string),
        optional_field("pageRange", &T::page_range, read_string),
    };
    return read_record(v, "RedactionOptions", fields);
}

ReadResult<ImageStampOptions> read_image_stamp_options(const json& v) {
    using T = ImageStampOptions;
    // xPercent and yPercent are optional whatever the position is; the table does not tie them to
    // "custom".
    static const std::vector<Field<T>> fields = {
        optional_field("pageRange", &T::page_range, read_string),
        field("position", &T::position, read_stamp_position),
        optional_field("xPercent", &T::x_percent, read_f64),
        optional_field("yPercent", &T::y_percent, read_f64),
        field("widthPercent", &T::width_percent, read_f64),
        field("opacity", &T::opacity, read_f64),
        field("marginPt", &T::margin_pt, read_f64),
    };
    return read_record(v, "ImageStampOptions", fields);
}

ReadResult<HeaderFooterOptions> read_header_footer_options(const json& v) {
    using T = HeaderFooterOptions;
    // The text slots are plain strings with no absent state, so a slot without text is an empty
    // string.
    static const std::vector<Field<T>> fields = {
        field("headerLeft", &T::header_left, read_string),
        field("headerCenter", &T::header_center, read_string),
        field("headerRight", &T::header_right, read_string),
        field("footerLeft", &T::footer_left, read_string),
        field("footerCenter", &T::footer_center, read_string),
        field("footerRight", &T::footer_right, read_string),
        optional_field("pageRange", &T::page_range, read_string),
        field("startNumber", &T::start_number, read_u32),
        field("batesPrefix", &T::bates_prefix, read_string),
        field("batesStart", &T::bates_start, read_u32),
        field("batesDigits", &T::bates_digits, read_u32),
        field("fontSize", &T::font_size, read_f64),
        field("marginPt", &T::margin_pt, read_f64),
        field("colorHex", &T::color_hex, read_string),
        field("opacity", &T::opacity, read_f64),
    };
    return read_record(v, "HeaderFooterOptions", fields);
}

ReadResult<MetadataEditInput> read_metadata_edit_input(const json& v) {
    using T = MetadataEditInput;
    // All five are optional, so an edit can tell a key left out from one set to "": {"title": ""}
    // sets title to an empty string and leaves author as nullopt.
    static const std::vector<Field<T>> fields = {
        optional_field("title", &T::title, read_string),
        optional_field("author", &T::author, read_string),
        optional_field("subject", &T::subject, read_string),
        optional_field("keywords", &T::keywords, read_string),
        optional_field("creator", &T::creator, read_string),
    };
    return read_record(v, "MetadataEditInput", fields);
}

ReadResult<EncryptPdfOptions> read_encrypt_pdf_options(const json& v) {
    using T = EncryptPdfOptions;
    // A missing ownerPassword stays nullopt here; falling back to the user password is left to the
    // code that uses the record.
    static const std::vector<Field<T>> fields = {
        field("userPassword", &T::user_password, read_string),
        optional_field("ownerPassword", &T::owner_password, read_string),
        field("allowPrint", &T::allow_print, read_bool),
        field("allowCopy", &T::allow_copy, read_bool),
        field("allowModify", &T::allow_modify, read_bool),
    };
    return read_record(v, "EncryptPdfOptions", fields);
}

}  // namespace lumadoc::pdf
