// Arguments of the shell's own commands, read by key and type with the same readers and the
// same "invalid args" message as the program commands' arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pdf/json_read.hpp"
#include "result.hpp"

namespace lumadoc::shell {

// A refusal is the shell's message, sent to the page as a JSON string.
template <class T>
using ArgResult = Expected<T, std::string>;

class ShellArgs {
public:
    template <class T>
    using Reader = json_read::ReadResult<T> (*)(const nlohmann::json&);

    ShellArgs(std::string_view command, const nlohmann::json& body) : command_(command), body_(body) {}

    // The key is there with a value other than null.
    bool has(std::string_view key) const {
        const nlohmann::json* v = find(key);
        return v && !v->is_null();
    }

    template <class T>
    ArgResult<T> required(std::string_view key, Reader<T> reader) const {
        const nlohmann::json* v = find(key);
        if (!v) return unexpected(missing(key));
        return read(key, *v, reader);
    }

    // An absent key, or null, gives the fallback; any other value must read as T.
    template <class T>
    ArgResult<T> optional(std::string_view key, Reader<T> reader, T fallback) const {
        const nlohmann::json* v = find(key);
        if (!v || v->is_null()) return fallback;
        return read(key, *v, reader);
    }

    std::string refusal(std::string_view key, std::string_view reason) const;
    std::string missing(std::string_view key) const;

private:
    const nlohmann::json* find(std::string_view key) const {
        if (!body_.is_object()) return nullptr;
        auto it = body_.find(std::string(key));
        return it == body_.end() ? nullptr : &*it;
    }
    template <class T>
    ArgResult<T> read(std::string_view key, const nlohmann::json& v, Reader<T> reader) const {
        auto r = reader(v);
        if (!r) return unexpected(refusal(key, r.error()));
        return std::move(r).value();
    }

    std::string command_;
    const nlohmann::json& body_;
};

}  // namespace lumadoc::shell
