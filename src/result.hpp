// A value or an error, the one way fallible calls report back.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumadoc {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Absent when T and E are the same type: then errors are made with unexpected().
    template <class G = E, std::enable_if_t<!std::is_same_v<T, G>, int> = 0>
    Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}
    template <class G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { check(true); return std::get<0>(v_); }
    const T& value() const& { check(true); return std::get<0>(v_); }
    T&& value() && { check(true); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { check(false); return std::get<1>(v_); }
    const E& error() const& { check(false); return std::get<1>(v_); }
    E&& error() && { check(false); return std::get<1>(std::move(v_)); }

private:
    // Asking for the side that is not there is a programming error: stop at once.
    void check(bool want_value) const {
        if (has_value() != want_value) std::abort();
    }
    std::variant<T, E> v_;
};

struct Unit {};

}  // namespace lumadoc

// Unwraps an Expected or returns its error from the enclosing function (GNU statement expression).
#define LMD_TRY(expr)                                              \
    ({                                                             \
        auto lmd_try_result_ = (expr);                             \
        if (!lmd_try_result_) return std::move(lmd_try_result_).error(); \
        std::move(lmd_try_result_).value();                        \
    })
