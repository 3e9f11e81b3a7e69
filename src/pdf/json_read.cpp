#include "pdf/json_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace lumadoc::json_read {

namespace {

// Shortest decimal that reads back, never in exponent form, ".0" added to whole numbers.
std::string float_text(double d) {
    if (!std::isfinite(d)) return d != d ? "NaN" : (d > 0 ? "inf" : "-inf");
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, end);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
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

ReadResult<uint32_t> read_u32(const json& v) {
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n > std::numeric_limits<uint32_t>::max()) return unexpected(invalid_value(v, "u32"));
        return static_cast<uint32_t>(n);
    }
    if (v.is_number_integer()) return unexpected(invalid_value(v, "u32"));  // negative
    return unexpected(invalid_type(v, "u32"));
}

ReadResult<int64_t> read_i64(const json& v) {
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return unexpected(invalid_value(v, "i64"));
        return static_cast<int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return unexpected(invalid_type(v, "i64"));
}

ReadResult<double> read_f64(const json& v) {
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

std::string expected_variants(const std::vector<std::string_view>& names) {
    auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
    return out;
}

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
        auto idx = by_name(it.key());
        if (!idx) return idx;
        if (!it.value().is_null()) return unexpected(invalid_type(it.value(), "unit"));
        return idx;
    }
    return unexpected(invalid_type(v, "string or map"));
}

}  // namespace lumadoc::json_read
