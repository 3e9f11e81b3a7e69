// Small text helpers shared by the engine and the back end (UTF-8 inside).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumadoc {

// Unicode White_Space, from our own table: isspace follows the locale and knows no U+3000.
bool is_unicode_white_space(char32_t c);
std::string_view trim_unicode(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Decodes one code point at pos; returns U+FFFD and advances by the invalid subpart on bad input.
char32_t next_code_point(std::string_view s, size_t& pos);

// Canonical composition (NFC): "e" + U+0301 becomes "é". Text that is not valid UTF-8 or holds
// a NUL is returned as it is.
std::string compose_nfc(std::string_view s);

std::string ascii_lower(std::string_view s);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

// PDFDocEncoding (ISO 32000-1 Annex D) to UTF-8.
std::string pdf_doc_encoding_to_utf8(std::string_view bytes);

}  // namespace lumadoc
