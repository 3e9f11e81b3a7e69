// Readers for option records and enumerations sent by the page as JSON.
// nlohmann/json parses; the messages are our own and are shown to the user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace lumadoc::json_read {

using nlohmann::json;

// A reader's failure is a plain text: the command layer wraps it into "invalid args ...".
template <class T>
using ReadResult = Expected<T, std::string>;

std::string describe(const json& v);
std::string invalid_type(const json& v, std::string_view expected);
std::string invalid_value(const json& v, std::string_view expected);

// The JSON library holds an integer beyond 64 bits as a double; the parser passes such a number
// through here with its text, so that one written without fraction or exponent stays an integer
// (carried as its digits) and is refused by the integer readers as out of range, not as a float.
json number_token(double value, std::string_view text);
bool is_big_integer(const json& v);

ReadResult<uint8_t> read_u8(const json& v);
ReadResult<uint32_t> read_u32(const json& v);
ReadResult<int64_t> read_i64(const json& v);
ReadResult<uint64_t> read_u64(const json& v);
ReadResult<int32_t> read_i32(const json& v);
ReadResult<double> read_f64(const json& v);
ReadResult<bool> read_bool(const json& v);
ReadResult<std::string> read_string(const json& v);
ReadResult<std::vector<std::string>> read_string_list(const json& v);

template <class T>
ReadResult<std::optional<T>> read_optional(const json& v, ReadResult<T> (*inner)(const json&)) {
    if (v.is_null()) return std::optional<T>{};
    auto r = inner(v);
    if (!r) return unexpected(std::move(r).error());
    return std::optional<T>(std::move(r).value());
}

// Enumerations: names in variant order; answers the index of the variant.
ReadResult<size_t> read_variant(const json& v, const std::vector<std::string_view>& names);
// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more.
std::string expected_variants(const std::vector<std::string_view>& names);

// One field of a record: reads its JSON value into the record, or answers the message.
template <class T>
struct Field {
    std::string_view name;
    bool required;
    std::function<std::optional<std::string>(const json&, T&)> read;
};

// Binds a field to a member with a value reader.
template <class T, class M>
Field<T> field(std::string_view name, M T::*member, ReadResult<M> (*reader)(const json&)) {
    return {name, true, [member, reader](const json& v, T& rec) -> std::optional<std::string> {
                auto r = reader(v);
                if (!r) return std::move(r).error();
                rec.*member = std::move(r).value();
                return std::nullopt;
            }};
}

template <class T, class M>
Field<T> optional_field(std::string_view name, std::optional<M> T::*member, ReadResult<M> (*reader)(const json&)) {
    return {name, false, [member, reader](const json& v, T& rec) -> std::optional<std::string> {
                auto r = read_optional<M>(v, reader);
                if (!r) return std::move(r).error();
                rec.*member = std::move(r).value();
                return std::nullopt;
            }};
}

// A record from its object form (keys in byte order) or its array form (fields in order).
template <class T>
ReadResult<T> read_record(const json& v, std::string_view struct_name, const std::vector<Field<T>>& fields) {
    T rec{};
    const std::string expectation = "struct " + std::string(struct_name);
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, value] : v.items()) {  // nlohmann keeps object keys sorted bytewise
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                if (seen[i]) return unexpected("duplicate field `" + key + "`");
                seen[i] = true;
                if (auto err = fields[i].read(value, rec)) return unexpected(std::move(*err));
                break;
            }
        }
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i])
                return unexpected("missing field `" + std::string(fields[i].name) + "`");
        return rec;
    }
    if (v.is_array()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i >= v.size())
                return unexpected("invalid length " + std::to_string(v.size()) + ", expected " + expectation +
                                  " with " + std::to_string(fields.size()) + " elements");
            if (auto err = fields[i].read(v[i], rec)) return unexpected(std::move(*err));
        }
        if (v.size() > fields.size())
            return unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        return rec;
    }
    return unexpected(invalid_type(v, expectation));
}

}  // namespace lumadoc::json_read
