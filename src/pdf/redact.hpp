// Redaction of personal data in page text and in every text the file holds elsewhere.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "pdf/types.hpp"
#include "pdf/types_v2.hpp"

namespace re2 {
class RE2;
}
class QPDF;
class QPDFPageObjectHelper;

namespace lumadoc::pdf {

class FontCodec;

// One rule of a call: a category name, its pattern and whether digits may touch a match.
struct RedactRule {
    std::string category;  // "id_card", "bank_card", "phone", "email" or "custom"
    const re2::RE2* pattern = nullptr;           // borrowed (built-in) or owned below (keyword)
    std::shared_ptr<const re2::RE2> owned;       // set for keyword rules only
    bool digit_boundary = false;
    std::string keyword;  // a keyword rule's term as typed (trimmed), for messages
};

// Hits per category, ordered by name.
using RedactHits = std::map<std::string, uint32_t>;

struct RedactOutcome {
    std::string text;
    uint32_t replaced = 0;
};

// The shared built-in patterns, compiled on first use.
const re2::RE2& id_card_regex();
const re2::RE2& bank_card_regex();
const re2::RE2& phone_regex();
const re2::RE2& email_regex();

// The rules of a call in application order, or INVALID_ARGUMENT.
Result<std::vector<RedactRule>> build_redact_rules(const RedactionOptions& options);
// The trimmed replacement, "[REDACTED]" when nothing is left.
std::string redaction_replacement(const RedactionOptions& options);

// Applies every rule in order to one text; adds accepted replacements to hits.
RedactOutcome apply_redact_rules(std::string_view text, const std::vector<RedactRule>& rules,
                                 std::string_view replacement, RedactHits& hits);

// Shared by the passes over the whole document and the check of the result:
// the matches of the rules left in a text, not counting those inside replacements standing in it;
uint32_t remaining_matches(std::string_view text, const std::vector<RedactRule>& rules, std::string_view replacement);
// a string's bytes with the rules applied (counted in hits), in the string's own byte form where it
// can hold the replacements, else UTF-16; nothing when no rule matched. `codec` reads the bytes
// (the plain reading of a string when null).
std::optional<std::string> redact_string_bytes(std::string_view bytes, const std::vector<RedactRule>& rules,
                                               std::string_view replacement, RedactHits& hits,
                                               const FontCodec* codec = nullptr);

// The page's text as the rewrite reads it: one text per run of text operations matched as one.
std::vector<std::string> redaction_reading(QPDF& q, QPDFPageObjectHelper& page);

// Writes a copy of input with the selected personal data replaced; the output is written only
// when the checked result holds none of it.
Result<RedactionReport> redact_pii(std::string_view input, const RedactionOptions& options, std::string_view output);

}  // namespace lumadoc::pdf
