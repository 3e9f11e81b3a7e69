/*
 * Turns a page-range expression into a list of page numbers. parse_page_range first rewrites the
 * separators to ASCII, splits at commas and sends each token to parse_page_token, which handles
 * the keywords and ranges and uses parse_page_number for single numbers and range ends. Included
 * and excluded pages are collected separately and combined at the end. The first error stops the
 * parse and is returned.
 */
#include "pdf/page_range.hpp"

#include <charconv>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

LumadocError range_error(std::string detail) { return LumadocError::invalid_page_range(std::move(detail)); }

// Folds only A to Z, so the bytes of other UTF-8 characters must match exactly and the locale
// plays no part.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// What a Chinese or an English keyboard types for the separators, read as their ASCII forms.
// One pass does the same as replacing each form in turn: no replacement creates another form.
std::string normalise(std::string_view trimmed) {
    static constexpr struct {
        std::string_view from;
        char to;
    } forms[] = {
        {"\xEF\xBC\x8C", ','},  // U+FF0C full-width comma
        {"\xEF\xBC\x9B", ','},  // U+FF1B full-width semicolon
        {";", ','},
        {"\xE2\x80\x93", '-'},  // U+2013 en dash
        {"\xE2\x80\x94", '-'},  // U+2014 em dash
        {"~", '-'},
        {"\xEF\xBC\x81", '!'},  // U+FF01 full-width exclamation mark
    };
    std::string out;
    out.reserve(trimmed.size());
    size_t i = 0;
    while (i < trimmed.size()) {
        bool replaced = false;
        for (const auto& f : forms) {
            // substr stops at the end of the text, so a form longer than what is left just fails
            // to compare.
            if (trimmed.substr(i, f.from.size()) == f.from) {
                out.push_back(f.to);
                i += f.from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(trimmed[i++]);
    }
    return out;
}

std::vector<uint32_t> pages_stepping(uint32_t from, uint32_t total, uint32_t step) {
    std::vector<uint32_t> out;
    // This test must come before the subtraction below, which would wrap. It is reached by "even"
    // on a one-page document, which yields an empty list.
    if (from > total) return out;
    // From 2 to 7 in steps of 2 this reserves (7 - 2) / 2 + 1 = 3 places, for pages 2, 4 and 6.
    out.reserve((total - from) / step + 1);
    for (uint64_t p = from; p <= total; p += step) out.push_back(static_cast<uint32_t>(p));
    return out;
}

}  // namespace

// Needs a total of at least 1, because "first" and "last" return without the bounds check;
// parse_page_range refuses a total of 0 beforehand.
Result<uint32_t> parse_page_number(std::string_view text, uint32_t total) {
    const std::string_view t = trim_unicode(text);
    if (iequals(t, "last")) return total;
    if (iequals(t, "first")) return uint32_t{1};
    std::string_view digits = t;
    // from_chars accepts no plus sign, so one is removed here: "+3" reads as 3, while "++3" fails
    // the digit test.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    uint32_t n = 0;
    if (ok) {
        // A number too large for 32 bits, such as 4294967296, sets an error code and is reported
        // as invalid, not as out of bounds.
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        ok = ec == std::errc() && ptr == digits.data() + digits.size();
    }
    if (!ok) return range_error(fmt::format("Invalid page number `{}`", t));
    if (n < 1 || n > total) return range_error(fmt::format("Page {} is out of bounds (1..={})", n, total));
    return n;
}

Result<std::vector<uint32_t>> parse_page_token(std::string_view token, uint32_t total) {
    if (iequals(token, "odd")) return pages_stepping(1, total, 2);
    if (iequals(token, "even")) return pages_stepping(2, total, 2);
    if (iequals(token, "all")) return pages_stepping(1, total, 1);
    if (iequals(token, "first")) return std::vector<uint32_t>{1};
    if (iequals(token, "last")) return std::vector<uint32_t>{total};

    const size_t dash = token.find('-');
    if (dash == std::string_view::npos) {
        const uint32_t n = LMD_TRY(parse_page_number(token, total));
        return std::vector<uint32_t>{n};
    }
    const std::string_view start_text = token.substr(0, dash);
    const std::string_view end_text = token.substr(dash + 1);
    if (end_text.find('-') != std::string_view::npos)
        return range_error(fmt::format("Malformed range token: {}", token));
    // Each end is trimmed and may be a word, so "3 - last" works. An open range such as "3-" fails
    // here on its empty end.
    const uint32_t start = LMD_TRY(parse_page_number(start_text, total));
    const uint32_t end = LMD_TRY(parse_page_number(end_text, total));
    if (start > end) return range_error(fmt::format("Range start {} exceeds end {}", start, end));
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(end - start) + 1);
    for (uint64_t p = start; p <= end; ++p) out.push_back(static_cast<uint32_t>(p));
    return out;
}

Result<std::vector<uint32_t>> parse_page_range(std::string_view expression, uint32_t total) {
    if (total == 0) return range_error("Document has zero pages");
    const std::string expr = normalise(trim_unicode(expression));
    if (expr.empty() || iequals(expr, "all")) return pages_stepping(1, total, 1);

    std::vector<uint32_t> included;
    std::unordered_set<uint32_t> seen;
    std::unordered_set<uint32_t> excluded;
    // An empty list cannot stand in for this flag: "even" on a one-page document is an inclusion
    // that selects nothing, and it must end in an error instead of widening to all pages.
    bool saw_inclusion = false;

    const std::string_view all(expr);
    size_t begin = 0;
    // A trailing comma leads to one more round with an empty token, which is refused.
    while (true) {
        const size_t comma = all.find(',', begin);
        const std::string_view raw =
            all.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
        const std::string_view token = trim_unicode(raw);
        if (token.empty()) return range_error(fmt::format("Empty token in page range: {}", expression));
        if (token.front() == '!') {
            const std::string_view rest = trim_unicode(token.substr(1));
            if (rest.empty())
                return range_error(fmt::format("Empty exclusion token in page range: {}", expression));
            // Exclusions are applied only after the loop, so "!2,1-3" and "1-3,!2" both give 1 and
            // 3.
            for (uint32_t p : LMD_TRY(parse_page_token(rest, total))) excluded.insert(p);
        } else {
            // A page keeps the place of its first mention: "3,1-3" gives 3, 1, 2.
            for (uint32_t p : LMD_TRY(parse_page_token(token, total)))
                if (seen.insert(p).second) included.push_back(p);
            saw_inclusion = true;
        }
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }

    // With exclusions alone the base is the whole document, so "!2" of four pages gives 1, 3 and
    // 4.
    std::vector<uint32_t> base = saw_inclusion ? std::move(included) : pages_stepping(1, total, 1);
    std::vector<uint32_t> out;
    out.reserve(base.size());
    for (uint32_t p : base)
        if (!excluded.contains(p)) out.push_back(p);
    if (out.empty()) return range_error(fmt::format("Page range `{}` matched zero pages", expression));
    return out;
}

}  // namespace lumadoc::pdf
