// A reply sink for dispatching on real pool threads: the test waits for the one reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "commands/host.hpp"

namespace lumadoc::testkit {

struct WaitingSink : commands::ReplySink {
    std::mutex m;
    std::condition_variable cv;
    std::optional<commands::Reply> reply;
    void send(commands::Reply r) override {
        std::lock_guard lock(m);
        reply = std::move(r);
        cv.notify_all();
    }
    // The reply, or nothing when none came in time.
    std::optional<commands::Reply> wait(std::chrono::seconds limit) {
        std::unique_lock lock(m);
        cv.wait_for(lock, limit, [&] { return reply.has_value(); });
        return reply;
    }
};

}  // namespace lumadoc::testkit
