#include "commands/executor.hpp"

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "fault_point.hpp"

namespace lumadoc::commands {

// One queue with its threads. fixed: threads live until shutdown; otherwise they are started
// when no thread is idle and end after a quiet spell.
struct ThreadPoolExecutor::Pool : std::enable_shared_from_this<Pool> {
    std::mutex m;
    std::condition_variable work_cv;
    std::condition_variable done_cv;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    size_t max_threads = 1;
    bool fixed = false;
    bool stopping = false;
    int refused = 0;  // the system's error of the last thread it would not start
    std::chrono::seconds idle_time{10};

    static void run_guarded(std::function<void()>& fn) {
        // Commands catch their own failures; this keeps a stray one from ending the thread.
        try {
            fn();
        } catch (...) {
        }
        fn = nullptr;  // drop captured state outside the lock
    }

    void loop() {
        std::unique_lock lock(m);
        for (;;) {
            if (!queue.empty()) {
                auto fn = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                run_guarded(fn);
                lock.lock();
                continue;
            }
            if (stopping) break;
            ++idle;
            bool woke = true;
            if (fixed)
                work_cv.wait(lock);
            else
                woke = work_cv.wait_for(lock, idle_time, [&] { return !queue.empty() || stopping; });
            --idle;
            if (!woke && queue.empty()) break;
        }
        --threads;
        done_cv.notify_all();
    }

    // One more thread, counted once it runs (under the lock, so it cannot end before it is counted).
    // The system may refuse it (EAGAIN when memory or the thread limit runs out): false, with why.
    bool start_thread() {
        try {
            fault::start_thread([self = shared_from_this()] { self->loop(); }).detach();
        } catch (const std::system_error& e) {
            refused = e.code().value();
            return false;
        } catch (const std::bad_alloc&) {
            refused = ENOMEM;
            return false;
        }
        ++threads;
        return true;
    }

    LumadocError refusal() const {
        return LumadocError::io_other(fmt::format("no thread could be started ({})", os_error_description(refused)));
    }

    Status submit(std::function<void()> fn) {
        std::unique_lock lock(m);
        if (stopping) return Unit{};  // dropped: the command's guard answers for it
        queue.push_back(std::move(fn));
        // Each idle thread takes one item; start another only for items no idle thread will take.
        // A running thread takes the item later when no new one can be had; with none, it is refused.
        if (queue.size() > idle && threads < max_threads && !start_thread() && threads == 0) {
            std::function<void()> dropped = std::move(queue.back());
            queue.pop_back();
            lock.unlock();  // its captured state goes outside the lock
            return refusal();
        }
        work_cv.notify_one();
        return Unit{};
    }

    void shutdown() {
        std::unique_lock lock(m);
        stopping = true;
        work_cv.notify_all();
        done_cv.wait(lock, [&] { return threads == 0; });
    }
};

ThreadPoolExecutor::ThreadPoolExecutor(size_t workers, size_t max_blocking, int idle_seconds)
    : workers_(std::make_shared<Pool>()), blocking_(std::make_shared<Pool>()) {
    if (workers == 0) workers = std::max<size_t>(2, std::thread::hardware_concurrency());
    workers_->fixed = true;
    workers_->max_threads = workers;
    {
        std::lock_guard lock(workers_->m);
        while (workers_->threads < workers && workers_->start_thread()) {
        }
        // Fewer workers than asked for only make it slower.
        if (workers_->threads == 0) started_ = workers_->refusal();
    }
    blocking_->max_threads = std::max<size_t>(1, max_blocking);
    blocking_->idle_time = std::chrono::seconds(std::max(1, idle_seconds));
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
    // Tasks may still hand jobs to the blocking pool and jobs hand continuations back:
    // stop the workers only after the blocking pool has drained, then drain the workers.
    blocking_->shutdown();
    workers_->shutdown();
}

Status ThreadPoolExecutor::started() const { return started_; }
Status ThreadPoolExecutor::spawn(std::function<void()> task) { return workers_->submit(std::move(task)); }
Status ThreadPoolExecutor::spawn_blocking(std::function<void()> job) { return blocking_->submit(std::move(job)); }

}  // namespace lumadoc::commands
