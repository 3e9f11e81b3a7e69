// The rules of a redaction over text: the built-in patterns and keywords, a text traced through
// every replacement back to the original, and line breaks that a match may run across.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/redact.hpp"

namespace lumadoc::pdf {

// A text as a run of pieces: stretches of the original text (by offset) and inserted
// replacements (placed at an offset of the original), so that every rule's result can be
// traced back to the codes of the string it came from.
struct Piece {
    bool inserted = false;
    size_t begin = 0, len = 0;  // original pieces: the stretch of the original text
    size_t anchor = 0;          // inserted pieces: where in the original they stand
    std::string text;           // inserted pieces: the replacement
};

class TracedText {
public:
    explicit TracedText(std::string_view original) : original_(original), current_(original) {
        if (!original.empty()) pieces_.push_back({false, 0, original.size(), 0, {}});
    }
    // The original with the given stretches already counted as inserted text (used by the
    // check, which ignores matches lying inside replacements that are on the page).
    TracedText(std::string_view original, const std::vector<std::pair<size_t, size_t>>& inserted)
        : original_(original), current_(original) {
        size_t pos = 0;
        for (auto [s, e] : inserted) {
            if (s > pos) pieces_.push_back({false, pos, s - pos, 0, {}});
            pieces_.push_back({true, 0, 0, s, std::string(original.substr(s, e - s))});
            pos = e;
        }
        if (pos < original.size()) pieces_.push_back({false, pos, original.size() - pos, 0, {}});
    }

    const std::string& current() const { return current_; }
    const std::vector<Piece>& pieces() const { return pieces_; }

    // Replaces the accepted matches (byte ranges of the current text, ascending, disjoint).
    // For each match, whether it covered any original text.
    std::vector<bool> replace(const std::vector<std::pair<size_t, size_t>>& matches, std::string_view replacement);

private:
    std::string_view original_;
    std::string current_;
    std::vector<Piece> pieces_;
};

// The accepted matches of one rule over a text, with the digit-boundary test.
std::vector<std::pair<size_t, size_t>> rule_matches(const RedactRule& rule, std::string_view text);

// A line break that readers read where a rule would match across it were the two lines one (an
// address broken without a hyphen): `joined` where the page says the lines are one (a link leads
// to the joined text), else in `broken` the rule whose match reaches the break, and whether the
// rest may be on the line before it. A break is read so only beside punctuation (where a URL or an
// address is broken), and not where a paragraph ends (`paragraphs`: the breaks after a line that
// stops well short of the run's longest, or before a line set in from the one before it).
struct LineBreaks {
    std::vector<size_t> joined;
    std::vector<std::pair<size_t, bool>> broken;
};

LineBreaks ambiguous_breaks(std::string_view text, const std::vector<RedactRule>& rules,
                            const std::vector<std::string>& links, const std::vector<size_t>& paragraphs);

struct RuleRun {
    uint32_t total = 0;
    uint32_t touching_original = 0;
};

// Applies every rule in order to a traced text, counting hits.
RuleRun run_rules(TracedText& t, const std::vector<RedactRule>& rules, std::string_view replacement, RedactHits& hits);

}  // namespace lumadoc::pdf
