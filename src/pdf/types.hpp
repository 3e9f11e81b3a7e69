// Result records: built by an operation, written once as JSON, dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumadoc::pdf {

using OJson = nlohmann::ordered_json;

// Each entry tells absent from empty: nullopt is written as null, an empty string as "".
struct PdfMetadata {
    std::optional<std::string> title, author, subject, creator, producer, keywords, creation_date, mod_date;
};

struct PdfPageInfo {
    uint32_t page_number = 0;
    // Points and millimetres are stored side by side and nothing here converts between them, so
    // code that fills one pair must fill the other too.
    double width_pt = 0, height_pt = 0, width_mm = 0, height_mm = 0;
    int64_t rotation = 0;
};

struct PdfDocumentInfo {
    std::string path;
    std::string file_name;
    uint64_t file_size = 0;
    std::string sha256;
    std::string pdf_version;
    bool encrypted = false;
    // Held apart from pages.size(); the record does not keep the two in step.
    uint32_t page_count = 0;
    bool has_xmp_metadata = false;
    PdfMetadata metadata;
    std::vector<PdfPageInfo> pages;
};

struct PdfPageText {
    uint32_t page_number = 0;
    std::string text;
};

struct PdfTextResult {
    uint32_t page_count = 0;
    std::vector<PdfPageText> pages;
};

struct OperationResult {
    std::string output_path;
    std::vector<std::string> output_paths;
    uint32_t page_count = 0;
    uint64_t file_size = 0;
    std::string summary;
};

struct CompressReport {
    std::string output_path;
    uint64_t before_bytes = 0;
    uint64_t after_bytes = 0;
    // Signed because a rewrite can make a file larger: 1000 bytes before and 1200 after give -200
    // here and -20.0 in savings_percent.
    int64_t saved_bytes = 0;
    // Rounded to one decimal: 3000 bytes before and 2000 after give 33.3.
    double savings_percent = 0;
    // 0 can also mean that the count failed, since compress_pdf goes on with 0 when the object
    // table cannot be listed.
    uint64_t pruned_objects = 0;
};

struct RedactionCategoryCount {
    std::string category;
    uint32_t hits = 0;
};

struct RedactionReport {
    std::string output_path;
    uint32_t total_hits = 0;
    uint32_t pages_affected = 0;
    std::vector<RedactionCategoryCount> categories;
    uint64_t file_size = 0;
};

// The order of these enumerators is free, as to_string picks the word by name and not by position.
enum class DiffLineKind { Equal, Added, Removed };
enum class PageDiffStatus { Unchanged, Modified, Added, Removed };

struct DiffLine {
    DiffLineKind kind = DiffLineKind::Equal;
    std::string text;
    // Absent is distinct from 0: a side without a line number is written as null.
    std::optional<uint32_t> line_a, line_b;
};

struct PageDiff {
    uint32_t page_number = 0;
    PageDiffStatus status = PageDiffStatus::Unchanged;
    uint32_t added_lines = 0;
    uint32_t removed_lines = 0;
    std::vector<DiffLine> lines;
};

struct PdfDiffReport {
    std::string file_a, file_b;
    uint32_t pages_a = 0, pages_b = 0;
    uint32_t unchanged_pages = 0, modified_pages = 0, added_pages = 0, removed_pages = 0;
    uint32_t total_added_lines = 0, total_removed_lines = 0;
    std::vector<PageDiff> pages;
    std::string markdown_report;
};

// The results point at string literals, so they stay valid for the whole run and must not be
// freed.
const char* to_string(DiffLineKind k);
const char* to_string(PageDiffStatus s);

// A double as JSON: null when not finite.
OJson json_double(double d);

// These take one argument and return the JSON, unlike the two-argument to_json hook nlohmann looks
// for. Assigning a record straight to a JSON value therefore does not work; call the overload, as
// the nested records do.
OJson to_json(const PdfMetadata& r);
OJson to_json(const PdfPageInfo& r);
OJson to_json(const PdfDocumentInfo& r);
OJson to_json(const PdfPageText& r);
OJson to_json(const PdfTextResult& r);
OJson to_json(const OperationResult& r);
OJson to_json(const CompressReport& r);
OJson to_json(const RedactionCategoryCount& r);
OJson to_json(const RedactionReport& r);
OJson to_json(const DiffLine& r);
OJson to_json(const PageDiff& r);
OJson to_json(const PdfDiffReport& r);

// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown.
std::string dump_compact(const OJson& j);

}  // namespace lumadoc::pdf
