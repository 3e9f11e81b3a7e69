/*
 * Runs tables of page expressions through parse_page_range and compares either the exact page list
 * or the exact error text. One table holds accepted expressions, the other refused ones, and each
 * row gives the page count of the document it is read against. The order of the resulting pages
 * matters, since a selection can also reorder a document. Two smaller tests check the error's code
 * and display text, and the parsing of a single page number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/page_range.hpp"

using lumadoc::LumadocError;
using lumadoc::pdf::parse_page_number;
using lumadoc::pdf::parse_page_range;

namespace {

// Both ends are included, and a greater than b gives an empty list. b must stay below the largest
// uint32_t, because i <= b would then hold for any i and the loop would not end.
std::vector<uint32_t> span(uint32_t a, uint32_t b) {
    std::vector<uint32_t> v;
    for (uint32_t i = a; i <= b; ++i) v.push_back(i);
    return v;
}

// An accepted expression, the document's page count, and the pages expected in exactly this order.
struct Ok {
    std::string expr;
    uint32_t total;
    std::vector<uint32_t> pages;
};

// A refused expression with the full detail text, compared character for character.
struct Bad {
    std::string expr;
    uint32_t total;
    std::string detail;
};

}  // namespace

TEST(PageRange, SelectsPagesInOrder) {
    // Tokens add pages from left to right and a repeated page keeps its first place: "3-5,4,1"
    // gives 3, 4, 5, 1. Exclusions are applied to the whole selection wherever they stand, so
    // "!2,5,1-3" and "5,1-3,!2" both give 5, 1, 3. With exclusions alone the selection starts from
    // all pages. Keywords ignore case and can serve as range ends: "2-4,!3-last" removes 3 to 10
    // and leaves 2.
    const std::vector<Ok> cases = {
        {"", 10, span(1, 10)},
        {" \t ", 10, span(1, 10)},
        {"\xE3\x80\x80", 10, span(1, 10)},  // U+3000 alone trims to nothing
        {"ALL", 10, span(1, 10)},
        {"all,!3", 10, {1, 2, 4, 5, 6, 7, 8, 9, 10}},
        {"5,1-3", 10, {5, 1, 2, 3}},
        {"3-5,4,1", 10, {3, 4, 5, 1}},
        {"1-3,2-5", 10, {1, 2, 3, 4, 5}},
        {"!2", 10, {1, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"!2,5,1-3", 10, {5, 1, 3}},
        {"5,1-3,!2", 10, {5, 1, 3}},
        {"odd", 10, {1, 3, 5, 7, 9}},
        {"EvEn", 10, {2, 4, 6, 8, 10}},
        {"even,odd", 10, {2, 4, 6, 8, 10, 1, 3, 5, 7, 9}},
        {"first-last", 10, span(1, 10)},
        {"Last", 10, {10}},
        {" first ", 10, {1}},
        {"+3", 10, {3}},
        {"03", 10, {3}},
        {"1 - 3", 10, {1, 2, 3}},
        {"1\xE2\x80\x93" "3", 10, {1, 2, 3}},  // en dash
        {"1\xE2\x80\x94" "3", 10, {1, 2, 3}},  // em dash
        {"1~3", 10, {1, 2, 3}},
        {"1\xEF\xBC\x8C" "3\xEF\xBC\x8C" "5", 10, {1, 3, 5}},  // full-width commas
        {"1\xEF\xBC\x9B" "3\xEF\xBC\x9B" "5", 10, {1, 3, 5}},  // full-width semicolons
        {"1;3", 10, {1, 3}},
        {"\xEF\xBC\x81" "2", 3, {1, 3}},  // full-width exclamation mark
        {"! 2", 3, {1, 3}},
        {"\xE3\x80\x80" "2,3\xE3\x80\x80", 10, {2, 3}},
        {"2-4,!3-last", 10, {2}},
        {"last,first,last", 10, {10, 1}},
        {"4294967295", 4294967295u, {4294967295u}},
    };
    for (const auto& c : cases) {
        auto r = parse_page_range(c.expr, c.total);
        ASSERT_TRUE(r) << "expression [" << c.expr << "]: " << r.error().detail();
        EXPECT_EQ(*r, c.pages) << "expression [" << c.expr << "]";
    }
}

TEST(PageRange, RefusesWithExactDetail) {
    // Errors are found from left to right, so "x,,3" complains about x and not about the empty
    // token after it. "-3" is a range with an empty start, hence the empty quotes. An empty-token
    // message repeats the expression as given, blanks included, while a malformed range is quoted
    // without its leading exclamation mark. One plus sign is allowed before digits, two are not.
    const std::vector<Bad> cases = {
        {"", 0, "Document has zero pages"},
        {"1", 0, "Document has zero pages"},
        {"even", 1, "Page range `even` matched zero pages"},
        {"!1-10", 10, "Page range `!1-10` matched zero pages"},
        {"last-first", 10, "Range start 10 exceeds end 1"},
        {"1-2-3", 10, "Malformed range token: 1-2-3"},
        {"!1-2-3", 10, "Malformed range token: 1-2-3"},
        {"-3", 10, "Invalid page number ``"},
        {"3-", 10, "Invalid page number ``"},
        {"0", 10, "Page 0 is out of bounds (1..=10)"},
        {"11", 10, "Page 11 is out of bounds (1..=10)"},
        {"99999999999", 10, "Invalid page number `99999999999`"},
        {"4294967296", 10, "Invalid page number `4294967296`"},
        {"a", 10, "Invalid page number `a`"},
        {"1 2", 10, "Invalid page number `1 2`"},
        {"+", 10, "Invalid page number `+`"},
        {"++3", 10, "Invalid page number `++3`"},
        {"1,,3", 10, "Empty token in page range: 1,,3"},
        {",1", 10, "Empty token in page range: ,1"},
        {"1,", 10, "Empty token in page range: 1,"},
        {" 1, ", 10, "Empty token in page range:  1, "},
        {"1;;3", 10, "Empty token in page range: 1;;3"},  // as passed, before normalising
        {"!", 10, "Empty exclusion token in page range: !"},
        {"1,! ", 10, "Empty exclusion token in page range: 1,! "},
        {"!!2", 10, "Invalid page number `!2`"},
        {"x,,3", 10, "Invalid page number `x`"},
        {"5,99", 10, "Page 99 is out of bounds (1..=10)"},
        {"1-3,5-2", 10, "Range start 5 exceeds end 2"},
    };
    for (const auto& c : cases) {
        auto r = parse_page_range(c.expr, c.total);
        ASSERT_FALSE(r) << "expression [" << c.expr << "] was accepted";
        EXPECT_EQ(r.error().kind(), LumadocError::Kind::InvalidPageRange) << c.expr;
        EXPECT_EQ(r.error().detail(), c.detail) << "expression [" << c.expr << "]";
    }
}

TEST(PageRange, DisplayTextAndWireCode) {
    auto r = parse_page_range("0", 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "INVALID_PAGE_RANGE");
    // The display text puts a fixed prefix before the detail that the table above checks alone.
    EXPECT_EQ(r.error().display(), "Invalid page range expression: Page 0 is out of bounds (1..=3)");
}

TEST(PageRange, PageNumberTrimsItsText) {
    // Ideographic and ASCII spaces are both trimmed, and the error below quotes the text after
    // trimming.
    auto r = parse_page_number("\xE3\x80\x80 7 ", 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7u);
    auto bad = parse_page_number("  x  ", 10);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail(), "Invalid page number `x`");
}
