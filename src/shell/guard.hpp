// Where GLib (or a thread of ours) calls into our code: a failure thrown below is logged there
// and goes no further, so that no page call, event or signal can end the process.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace lumadoc::shell {

// Writes "{where} failed: {what}" to the log; never throws.
void log_failure(std::string_view where, std::string_view what) noexcept;

// Runs f; answers false when it threw (the failure is logged).
template <class F>
bool guarded(std::string_view where, F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        log_failure(where, e.what());
    } catch (...) {
        log_failure(where, "an unknown failure");
    }
    return false;
}

// A detached thread whose work is guarded.
template <class F>
void detached_thread(std::string_view what, F f) {
    std::thread([what = std::string(what), f = std::move(f)]() mutable { guarded(what, f); }).detach();
}

}  // namespace lumadoc::shell
