/*
 * Reads typed values out of parsed JSON and words the error when a value has the wrong type or
 * range. Integers too large for the JSON library's own types can travel as tagged binary values
 * holding their digits, made by number_token and recognised by is_big_integer. The integer readers
 * test for that tag first, so such a number is reported as out of range and not as a wrong type.
 * Error texts pass through describe, which shows the offending value.
 */
#include "pdf/json_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace lumadoc::json_read {

namespace {

// Marks a binary value as the digits of an integer literal; JSON text never yields binary values.
constexpr std::uint8_t kBigIntegerSubtype = 0x49;

// Call this only after is_big_integer has said yes, since get_binary throws for other types.
std::string big_integer_text(const json& v) {
    const auto& digits = v.get_binary();
    return std::string(digits.begin(), digits.end());
}

// Accepts one optional minus and at least one digit. "-12" passes, while "-", "+5", "1.0" and
// "1e5" do not.
bool is_integer_literal(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Shortest digits that read back, laid out without an exponent, ".0" added to whole numbers.
std::string float_text(double d) {
    // These have no digits to lay out, and the parsing below depends on an exponent being present.
    if (!std::isfinite(d)) return d != d ? "NaN" : (d > 0 ? "inf" : "-inf");
    char buf[64];
    // The longest shortest-form double takes 24 characters, so the buffer cannot run out and ec
    // needs no check.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(end - buf));  // [-]d[.ddd]e(+|-)xx
    std::string out;
    if (sci.front() == '-') {
        out = "-";
        sci.remove_prefix(1);
    }
    const size_t e = sci.find('e');
    std::string digits(sci.substr(0, e));
    if (digits.size() > 1) digits.erase(1, 1);  // the point
    int exp = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // std::from_chars does not accept a leading plus sign.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    const int n = static_cast<int>(digits.size());
    // Here 1.5e-07 has digits "15" and exponent -7, so six zeros go in front: 0.00000015.
    if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    // The point falls at or after the last digit: 1.5e+03 becomes "15", two zeros and ".0", which
    // is 1500.0. Zero comes out as 0.0.
    if (exp >= n - 1) return out + digits + std::string(static_cast<size_t>(exp - (n - 1)), '0') + ".0";
    // The point falls inside the digits: 1.234e+01 splits "1234" after two of them, giving 12.34.
    return out + digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
}

// An integer field takes a JSON integer from 0 to max; "-0" arrives as a signed zero and is 0.
ReadResult<uint64_t> read_unsigned(const json& v, uint64_t max, std::string_view expected) {
    if (is_big_integer(v)) return unexpected(invalid_value(v, expected));
    if (!v.is_number_integer()) return unexpected(invalid_type(v, expected));  // floats and the rest
    // The parser stores non-negative literals as unsigned, so a signed value other than zero is a
    // negative one. For u8, 255 passes, 256 and -1 are invalid values, and 1.0 was already refused
    // as a type.
    if (v.is_number_unsigned() ? v.get<uint64_t>() > max : v.get<int64_t>() != 0)
        return unexpected(invalid_value(v, expected));
    return v.is_number_unsigned() ? v.get<uint64_t>() : uint64_t{0};
}

}  // namespace

// Size is not checked here: any integer literal, even "7", becomes a tagged binary value. The
// caller should pass only those that do not fit the library's integer types. Text with a point or
// exponent stays a float.
json number_token(double value, std::string_view text) {
    if (!is_integer_literal(text)) return json(value);
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kBigIntegerSubtype);
}

bool is_big_integer(const json& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kBigIntegerSubtype;
}

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case json::value_t::binary:
            if (is_big_integer(v)) return "integer `" + big_integer_text(v) + "`";
            return "binary";
        // Dumping adds the quotes and escapes. The replace handler swaps invalid UTF-8 for U+FFFD,
        // where the default one would throw while an error is being worded.
        case json::value_t::string: return "string " + json(v.get<std::string>()).dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "unknown";
    }
}

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

ReadResult<uint8_t> read_u8(const json& v) {
    auto n = read_unsigned(v, std::numeric_limits<uint8_t>::max(), "u8");
    if (!n) return unexpected(std::move(n).error());
    // The cast loses nothing, because read_unsigned has already refused anything above 255.
    return static_cast<uint8_t>(*n);
}

ReadResult<uint32_t> read_u32(const json& v) {
    auto n = read_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32");
    if (!n) return unexpected(std::move(n).error());
    return static_cast<uint32_t>(*n);
}

ReadResult<int64_t> read_i64(const json& v) {
    if (is_big_integer(v)) return unexpected(invalid_value(v, "i64"));
    // is_number_integer is also true for unsigned values, so these are handled first.
    // 9223372036854775808 is one too many for int64_t and is refused before the cast.
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return unexpected(invalid_value(v, "i64"));
        return static_cast<int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return unexpected(invalid_type(v, "i64"));
}

ReadResult<uint64_t> read_u64(const json& v) { return read_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64"); }

ReadResult<int32_t> read_i32(const json& v) {
    if (is_big_integer(v)) return unexpected(invalid_value(v, "i32"));
    if (!v.is_number_integer()) return unexpected(invalid_type(v, "i32"));
    // Each form is compared within its own signedness, so no negative number turns into a huge
    // unsigned one. 3000000000 fits u32 but fails here.
    const bool fits = v.is_number_unsigned()
                          ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                          : v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                v.get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits) return unexpected(invalid_value(v, "i32"));
    return static_cast<int32_t>(v.get<int64_t>());
}

ReadResult<double> read_f64(const json& v) {
    if (is_big_integer(v)) {
        // The nearest double, as for any integer; out of range gives the infinity of its sign.
        const std::string text = big_integer_text(v);
        double d = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        // On overflow std::from_chars leaves d untouched, so the infinity has to be set by hand.
        if (ec == std::errc::result_out_of_range) d = text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
        return d;
    }
    // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
    if (v.is_number_float()) return v.get<double>();
    return unexpected(invalid_type(v, "f64"));
}

ReadResult<bool> read_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return unexpected(invalid_type(v, "a boolean"));
}

ReadResult<std::string> read_string(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return unexpected(invalid_type(v, "a string"));
}

// The first element that is not a string ends the read with its error, and no partial list is
// returned. An empty array gives an empty list.
ReadResult<std::vector<std::string>> read_string_list(const json& v) {
    if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto s = read_string(e);
        if (!s) return unexpected(std::move(s).error());
        out.push_back(std::move(s).value());
    }
    return out;
}

// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
std::string expected_variants(const std::vector<std::string_view>& names) {
    auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
    return out;
}

// Returns the position in names, so callers must keep that list in step with what the index
// selects. A variant is written as a plain string or as an object with that single key and a null
// value, such as {"center": null}. Names are matched exactly, including case.
ReadResult<size_t> read_variant(const json& v, const std::vector<std::string_view>& names) {
    auto by_name = [&](const std::string& s) -> ReadResult<size_t> {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == s) return i;
        return unexpected("unknown variant `" + s + "`, expected " + expected_variants(names));
    };
    if (v.is_string()) return by_name(v.get<std::string>());
    if (v.is_object()) {
        if (v.size() != 1) return unexpected(std::string("invalid value: map, expected map with a single key"));
        auto it = v.begin();
        // The name is checked before the value, so an unknown variant is reported even when its
        // value is wrong too.
        auto idx = by_name(it.key());
        if (!idx) return idx;
        if (!it.value().is_null()) return unexpected(invalid_type(it.value(), "unit"));
        return idx;
    }
    return unexpected(invalid_type(v, "string or map"));
}

}  // namespace lumadoc::json_read
