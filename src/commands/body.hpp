// Decoding of a request body into the JSON value the argument readers work on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "result.hpp"

namespace lumadoc::commands {

// A byte-list argument read while parsing. count is every element seen; past the limit the
// elements are still checked but no longer stored, so data.size() stops at the limit.
struct ByteList {
    std::vector<uint8_t> data;
    uint64_t count = 0;
    bool over_limit() const { return count > data.size(); }
};

struct ParsedBody {
    bool raw = false;
    std::optional<std::string> parse_error;  // the body is not one JSON value
    nlohmann::json value;                    // the whole body, except a streamed array (below)
    // When the last occurrence of the streamed key at the top level held an array, its bytes
    // (or the reader's message for its first bad element); that key is then absent from value.
    std::optional<Expected<ByteList, std::string>> streamed;
};

// stream_key: a top-level key whose array value is read as bytes (0..255) without building a
// DOM for it, storing at most stream_limit of them. Empty: no key is streamed.
ParsedBody parse_body(const Body& body, std::string_view stream_key = {}, uint64_t stream_limit = 0);

}  // namespace lumadoc::commands
