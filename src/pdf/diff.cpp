#include "pdf/diff.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "fault_point.hpp"
#include "pdf/inspect.hpp"
#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

// Above this many table cells the quadratic table would cost too much memory and time.
constexpr uint64_t kLcsCellLimit = 250'000;

// Walks forward because UTF-8 is decoded from the front; keep is the offset just past the last
// character that is not white space. "ab" followed by two blanks gives keep = 2, and a piece of
// nothing but white space gives an empty view.
std::string_view trim_end_unicode(std::string_view s) {
    size_t pos = 0, keep = 0;
    while (pos < s.size()) {
        char32_t c = next_code_point(s, pos);
        if (!is_unicode_white_space(c)) keep = pos;
    }
    return s.substr(0, keep);
}

DiffLine make_line(DiffLineKind kind, std::string_view text, std::optional<uint32_t> a, std::optional<uint32_t> b) {
    return DiffLine{kind, std::string(text), a, b};
}

uint32_t u32(size_t v) { return static_cast<uint32_t>(v); }

const char* status_label(PageDiffStatus s) {
    switch (s) {
        case PageDiffStatus::Unchanged: return "Unchanged";
        case PageDiffStatus::Modified: return "Modified";
        case PageDiffStatus::Added: return "Added";
        case PageDiffStatus::Removed: return "Removed";
    }
    return "Unchanged";
}

char line_prefix(DiffLineKind k) {
    switch (k) {
        case DiffLineKind::Added: return '+';
        case DiffLineKind::Removed: return '-';
        case DiffLineKind::Equal: break;
    }
    return ' ';
}

// Never lets an exception leave the worker thread.
Result<PdfTextResult> extract_guarded(const std::string& path) {
    WorkingFiles working({path});
    return pdf_guard([&] { return extract_pdf_text(path); });
}

}  // namespace

LineList normalize_lines(std::string_view text) {
    LineList lines;
    size_t start = 0;
    // The bound is <= so that start may equal the size: the empty piece found there is dropped
    // below. For "a\r\nb" the pieces are "a", an empty one between CR and LF, and "b".
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        // Without this clamp, end + 1 on npos would wrap to 0 and the loop would start over for
        // ever.
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = trim_end_unicode(text.substr(start, end - start));
        if (!piece.empty()) lines.push_back(piece);
        start = end + 1;
    }
    return lines;
}

// Classic longest-common-subsequence diff. The table is filled from the bottom right corner, so
// cell(i, j) holds the common length of x[i..] and y[j..], and the walk from (0, 0) can then emit
// lines in reading order. The offset is the number of lines before the slice: with offset 3 the
// first line is numbered 4. Memory grows with the product of both sizes, so the caller has to
// bound it.
std::vector<DiffLine> lcs_diff_slice(std::span<const std::string_view> x, std::span<const std::string_view> y,
                                     uint32_t offset) {
    const size_t ma = x.size(), mb = y.size();
    const size_t width = mb + 1;
    // The extra row and column stay 0: nothing is in common with an empty rest. They also let the
    // fill read i + 1 and j + 1 without a bounds check.
    std::vector<uint32_t> table((ma + 1) * width, 0);
    auto cell = [&](size_t i, size_t j) -> uint32_t& { return table[i * width + j]; };
    for (size_t i = ma; i-- > 0;)
        for (size_t j = mb; j-- > 0;)
            cell(i, j) = x[i] == y[j] ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));

    std::vector<DiffLine> out;
    out.reserve(ma + mb);
    size_t i = 0, j = 0;
    while (i < ma && j < mb) {
        if (x[i] == y[j]) {
            out.push_back(make_line(DiffLineKind::Equal, x[i], offset + u32(i) + 1, offset + u32(j) + 1));
            ++i, ++j;
        } else if (cell(i + 1, j) < cell(i, j + 1)) {
            // Skipping y[j] keeps a longer common rest than skipping x[i], so the addition goes
            // first. For x = A, B and y = B, A both choices score 1, and the tie yields: A
            // removed, B equal, A added.
            out.push_back(make_line(DiffLineKind::Added, y[j], std::nullopt, offset + u32(j) + 1));
            ++j;
        } else {
            // On a tie the removal comes first.
            out.push_back(make_line(DiffLineKind::Removed, x[i], offset + u32(i) + 1, std::nullopt));
            ++i;
        }
    }
    // The walk stopped because one side ran out, so at most one of these two loops does work.
    for (; i < ma; ++i) out.push_back(make_line(DiffLineKind::Removed, x[i], offset + u32(i) + 1, std::nullopt));
    for (; j < mb; ++j) out.push_back(make_line(DiffLineKind::Added, y[j], std::nullopt, offset + u32(j) + 1));
    return out;
}

std::vector<DiffLine> fallback_linear_diff(std::span<const std::string_view> x, std::span<const std::string_view> y,
                                           uint32_t offset) {
    std::unordered_set<std::string_view> in_y(y.begin(), y.end());
    std::unordered_set<std::string_view> in_x(x.begin(), x.end());
    std::vector<DiffLine> out;
    out.reserve(x.size() + y.size());
    for (size_t i = 0; i < x.size(); ++i)
        if (!in_y.count(x[i])) out.push_back(make_line(DiffLineKind::Removed, x[i], offset + u32(i) + 1, std::nullopt));
    for (size_t j = 0; j < y.size(); ++j) {
        DiffLineKind kind = in_x.count(y[j]) ? DiffLineKind::Equal : DiffLineKind::Added;
        // Equal lines have no number for x here, since membership does not tell which line of x
        // was matched.
        out.push_back(make_line(kind, y[j], std::nullopt, offset + u32(j) + 1));
    }
    return out;
}

// Peeling off the equal head and tail keeps the quadratic part small when a page has few edits.
// The result is head, middle and tail in that order, with line numbers counted from 1 within the
// page.
std::vector<DiffLine> compute_line_diff(const LineList& a, const LineList& b) {
    const size_t la = a.size(), lb = b.size();
    const size_t shorter = std::min(la, lb);
    size_t p = 0;
    while (p < shorter && a[p] == b[p]) ++p;
    size_t s = 0;
    while (s < shorter - p && a[la - 1 - s] == b[lb - 1 - s]) ++s;

    std::vector<DiffLine> out;
    for (size_t k = 0; k < p; ++k) out.push_back(make_line(DiffLineKind::Equal, a[k], u32(k) + 1, u32(k) + 1));

    std::span<const std::string_view> x(a.data() + p, la - s - p);
    std::span<const std::string_view> y(b.data() + p, lb - s - p);
    if (!x.empty() || !y.empty()) {
        uint64_t cells = 0;
        // A product too large for 64 bits counts as over the limit. A middle of 500 by 500 lines
        // is exactly 250000 cells and still gets the table; 501 by 500 does not. When one side is
        // empty the product is 0 and the table code just lists the other side.
        bool overflow = __builtin_mul_overflow(uint64_t{x.size()}, uint64_t{y.size()}, &cells);
        std::vector<DiffLine> middle = (overflow || cells > kLcsCellLimit) ? fallback_linear_diff(x, y, u32(p))
                                                                           : lcs_diff_slice(x, y, u32(p));
        out.insert(out.end(), std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
    }

    // k counts from 1 so that la - s + k is the line number itself and the index is one less. With
    // 5 and 6 lines and s = 2, the first tail line is a[3], numbered 4 and 5.
    for (size_t k = 1; k <= s; ++k)
        out.push_back(make_line(DiffLineKind::Equal, a[la - s + k - 1], u32(la - s + k), u32(lb - s + k)));
    return out;
}

std::string display_file_name(std::string_view path) {
    std::string_view name = security::last_component(path);
    return (!name.empty() && is_valid_utf8(name)) ? std::string(name) : std::string("document.pdf");
}

std::string render_markdown_report(const PdfDiffReport& r) {
    size_t reserve = 256;
    for (const auto& page : r.pages) {
        if (page.status == PageDiffStatus::Unchanged) continue;
        reserve += 64;
        // The 3 extra bytes are the prefix, the blank and the newline. The total is only a size
        // hint; the string grows if it falls short.
        for (const auto& line : page.lines) reserve += line.text.size() + 3;
    }
    std::string out;
    out.reserve(reserve);
    out += "# Lumadoc Document Diff Report\n\n";
    out += fmt::format("- **Document A**: `{}` ({} pages)\n", r.file_a, r.pages_a);
    out += fmt::format("- **Document B**: `{}` ({} pages)\n", r.file_b, r.pages_b);
    out += fmt::format("- **Summary**: {} unchanged, {} modified, {} added, {} removed pages (+{} / -{} lines)\n\n",
                       r.unchanged_pages, r.modified_pages, r.added_pages, r.removed_pages, r.total_added_lines,
                       r.total_removed_lines);
    bool listed = false;
    for (const auto& page : r.pages) {
        if (page.status == PageDiffStatus::Unchanged) continue;
        listed = true;
        out += fmt::format("## Page {} ({}: +{} / -{})\n\n", page.page_number, status_label(page.status),
                           page.added_lines, page.removed_lines);
        out += "```diff\n";
        for (const auto& line : page.lines) {
            out += line_prefix(line.kind);
            out += ' ';
            out += line.text;
            out += '\n';
        }
        out += "```\n\n";
    }
    if (!listed) out += "_No textual differences detected between Document A and Document B._\n";
    return out;
}

Result<PdfDiffReport> diff_pdfs(std::string_view path_a, std::string_view path_b) {
    const std::string a_path(path_a), b_path(path_b);
    std::optional<Result<PdfTextResult>> text_a;
    std::optional<Result<PdfTextResult>> text_b;
    {
        std::thread worker;
        try {
            worker = fault::start_thread([&] { text_a.emplace(extract_guarded(a_path)); });
        } catch (const std::exception&) {
            // No thread to be had (the system refused one): do A here, first.
            text_a.emplace(extract_guarded(a_path));
        }
        text_b.emplace(extract_guarded(b_path));
        if (worker.joinable()) worker.join();
    }
    if (!*text_a) return std::move(*text_a).error();
    if (!*text_b) return std::move(*text_b).error();
    const PdfTextResult& ta = text_a->value();
    const PdfTextResult& tb = text_b->value();

    PdfDiffReport report;
    report.file_a = display_file_name(path_a);
    report.file_b = display_file_name(path_b);
    report.pages_a = u32(ta.pages.size());
    report.pages_b = u32(tb.pages.size());
    const size_t n = std::max(ta.pages.size(), tb.pages.size());
    report.pages.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        PageDiff page;
        page.page_number = u32(i) + 1;
        const bool in_a = i < ta.pages.size(), in_b = i < tb.pages.size();
        if (in_a && in_b) {
            page.lines = compute_line_diff(normalize_lines(ta.pages[i].text), normalize_lines(tb.pages[i].text));
            bool changed = false;
            for (const auto& l : page.lines) changed |= l.kind != DiffLineKind::Equal;
            page.status = changed ? PageDiffStatus::Modified : PageDiffStatus::Unchanged;
        } else if (in_a) {
            page.status = PageDiffStatus::Removed;
            LineList lines = normalize_lines(ta.pages[i].text);
            for (size_t k = 0; k < lines.size(); ++k)
                page.lines.push_back(make_line(DiffLineKind::Removed, lines[k], u32(k) + 1, std::nullopt));
        } else {
            page.status = PageDiffStatus::Added;
            LineList lines = normalize_lines(tb.pages[i].text);
            for (size_t k = 0; k < lines.size(); ++k)
                page.lines.push_back(make_line(DiffLineKind::Added, lines[k], std::nullopt, u32(k) + 1));
        }
        for (const auto& l : page.lines) {
            if (l.kind == DiffLineKind::Added) ++page.added_lines;
            if (l.kind == DiffLineKind::Removed) ++page.removed_lines;
        }
        switch (page.status) {
            case PageDiffStatus::Unchanged: ++report.unchanged_pages; break;
            case PageDiffStatus::Modified: ++report.modified_pages; break;
            case PageDiffStatus::Added: ++report.added_pages; break;
            case PageDiffStatus::Removed: ++report.removed_pages; break;
        }
        report.total_added_lines += page.added_lines;
        report.total_removed_lines += page.removed_lines;
        report.pages.push_back(std::move(page));
    }
    report.markdown_report = render_markdown_report(report);
    return report;
}

}  // namespace lumadoc::pdf
