/*
 * Turns result records into ordered JSON and the JSON into text. Every to_json overload builds its
 * object by hand under camelCase keys, and since ordered_json keeps insertion order, the order of
 * the assignments is the order of the keys in the output. Nested records go through their own
 * overload, either directly or element by element through list(). Optional values pass through
 * opt() and doubles through json_double(), which put null where there is nothing to print.
 * dump_compact() turns the finished tree into text.
 */
#include "pdf/types.hpp"

#include <cmath>

namespace lumadoc::pdf {

namespace {

// An absent value keeps its key and gets null, so a reader meets the same keys in every record and
// can tell "absent" from an empty string.
OJson opt(const std::optional<std::string>& s) { return s ? OJson(*s) : OJson(nullptr); }
OJson opt(const std::optional<uint32_t>& n) { return n ? OJson(*n) : OJson(nullptr); }

// The call to to_json is resolved for the element type, so list() works for record types that have
// an overload here, not for plain strings or numbers.
template <class T>
OJson list(const std::vector<T>& items) {
    // Starting from array() makes an empty vector come out as []; a default-built OJson would
    // print null.
    OJson arr = OJson::array();
    for (const auto& i : items) arr.push_back(to_json(i));
    return arr;
}

}  // namespace

// With no default case, a compiler that warns about unhandled enumerators points here when a kind
// is added.
const char* to_string(DiffLineKind k) {
    switch (k) {
        case DiffLineKind::Equal: return "equal";
        case DiffLineKind::Added: return "added";
        case DiffLineKind::Removed: return "removed";
    }
    // Reached only by a value outside the named enumerators, such as one cast from an integer.
    return "";
}

const char* to_string(PageDiffStatus s) {
    switch (s) {
        case PageDiffStatus::Unchanged: return "unchanged";
        case PageDiffStatus::Modified: return "modified";
        case PageDiffStatus::Added: return "added";
        case PageDiffStatus::Removed: return "removed";
    }
    return "";
}

// JSON has no notation for NaN or infinity; testing here makes the value null in the tree itself,
// not just in the printed text.
OJson json_double(double d) { return std::isfinite(d) ? OJson(d) : OJson(nullptr); }

OJson to_json(const PdfMetadata& r) {
    OJson j = OJson::object();
    j["title"] = opt(r.title);
    j["author"] = opt(r.author);
    j["subject"] = opt(r.subject);
    j["creator"] = opt(r.creator);
    j["producer"] = opt(r.producer);
    j["keywords"] = opt(r.keywords);
    j["creationDate"] = opt(r.creation_date);
    j["modDate"] = opt(r.mod_date);
    return j;
}

OJson to_json(const PdfPageInfo& r) {
    OJson j = OJson::object();
    j["pageNumber"] = r.page_number;
    j["widthPt"] = json_double(r.width_pt);
    j["heightPt"] = json_double(r.height_pt);
    j["widthMm"] = json_double(r.width_mm);
    j["heightMm"] = json_double(r.height_mm);
    j["rotation"] = r.rotation;
    return j;
}

OJson to_json(const PdfDocumentInfo& r) {
    OJson j = OJson::object();
    j["path"] = r.path;
    j["fileName"] = r.file_name;
    j["fileSize"] = r.file_size;
    j["sha256"] = r.sha256;
    j["pdfVersion"] = r.pdf_version;
    j["encrypted"] = r.encrypted;
    j["pageCount"] = r.page_count;
    j["hasXmpMetadata"] = r.has_xmp_metadata;
    j["metadata"] = to_json(r.metadata);
    j["pages"] = list(r.pages);
    return j;
}

OJson to_json(const PdfPageText& r) {
    OJson j = OJson::object();
    j["pageNumber"] = r.page_number;
    j["text"] = r.text;
    return j;
}

OJson to_json(const PdfTextResult& r) {
    OJson j = OJson::object();
    j["pageCount"] = r.page_count;
    j["pages"] = list(r.pages);
    return j;
}

OJson to_json(const OperationResult& r) {
    OJson j = OJson::object();
    j["outputPath"] = r.output_path;
    // A vector of strings converts to a JSON array by itself, so list() is not needed.
    j["outputPaths"] = r.output_paths;
    j["pageCount"] = r.page_count;
    j["fileSize"] = r.file_size;
    j["summary"] = r.summary;
    return j;
}

OJson to_json(const CompressReport& r) {
    OJson j = OJson::object();
    j["outputPath"] = r.output_path;
    j["beforeBytes"] = r.before_bytes;
    j["afterBytes"] = r.after_bytes;
    j["savedBytes"] = r.saved_bytes;
    j["savingsPercent"] = json_double(r.savings_percent);
    j["prunedObjects"] = r.pruned_objects;
    return j;
}

OJson to_json(const RedactionCategoryCount& r) {
    OJson j = OJson::object();
    j["category"] = r.category;
    j["hits"] = r.hits;
    return j;
}

OJson to_json(const RedactionReport& r) {
    OJson j = OJson::object();
    j["outputPath"] = r.output_path;
    j["totalHits"] = r.total_hits;
    j["pagesAffected"] = r.pages_affected;
    j["categories"] = list(r.categories);
    j["fileSize"] = r.file_size;
    return j;
}

OJson to_json(const DiffLine& r) {
    OJson j = OJson::object();
    // The word is written, not the enumerator's number, so reordering DiffLineKind leaves the
    // output unchanged.
    j["kind"] = to_string(r.kind);
    j["text"] = r.text;
    j["lineA"] = opt(r.line_a);
    j["lineB"] = opt(r.line_b);
    return j;
}

OJson to_json(const PageDiff& r) {
    OJson j = OJson::object();
    j["pageNumber"] = r.page_number;
    j["status"] = to_string(r.status);
    j["addedLines"] = r.added_lines;
    j["removedLines"] = r.removed_lines;
    j["lines"] = list(r.lines);
    return j;
}

OJson to_json(const PdfDiffReport& r) {
    OJson j = OJson::object();
    j["fileA"] = r.file_a;
    j["fileB"] = r.file_b;
    j["pagesA"] = r.pages_a;
    j["pagesB"] = r.pages_b;
    j["unchangedPages"] = r.unchanged_pages;
    j["modifiedPages"] = r.modified_pages;
    j["addedPages"] = r.added_pages;
    j["removedPages"] = r.removed_pages;
    j["totalAddedLines"] = r.total_added_lines;
    j["totalRemovedLines"] = r.total_removed_lines;
    j["pages"] = list(r.pages);
    j["markdownReport"] = r.markdown_report;
    return j;
}

std::string dump_compact(const OJson& j) { return j.dump(-1, ' ', false, OJson::error_handler_t::replace); }

}  // namespace lumadoc::pdf
