// A plain-thread Executor: a fixed set of runtime workers and a blocking pool that grows on demand.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/host.hpp"

namespace lumadoc::commands {

class ThreadPoolExecutor : public Executor {
public:
    // workers 0: one per core, at least 2 (as many as the system lets start). Blocking threads
    // beyond max_blocking wait in a queue; an idle blocking thread ends after idle_seconds.
    explicit ThreadPoolExecutor(size_t workers = 0, size_t max_blocking = 64, int idle_seconds = 10);
    // Finishes everything queued, then joins every thread.
    ~ThreadPoolExecutor() override;

    // The system's refusal when not one worker could be started; nothing would run then.
    Status started() const;
    Status spawn(std::function<void()> task) override;
    Status spawn_blocking(std::function<void()> job) override;

private:
    struct Pool;
    std::shared_ptr<Pool> workers_;
    std::shared_ptr<Pool> blocking_;
    Status started_ = Unit{};
};

}  // namespace lumadoc::commands
