#include "commands/executor.hpp"

#include <chrono>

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

    void start_thread() {
        ++threads;
        std::thread([self = shared_from_this()] { self->loop(); }).detach();
    }

    void submit(std::function<void()> fn) {
        std::unique_lock lock(m);
        if (stopping) return;  // dropped: the command's guard answers for it
        queue.push_back(std::move(fn));
        // Each idle thread takes one item; start another only for items no idle thread will take.
        if (queue.size() > idle && threads < max_threads) start_thread();
        work_cv.notify_one();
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
        for (size_t i = 0; i < workers; ++i) workers_->start_thread();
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

void ThreadPoolExecutor::spawn(std::function<void()> task) { workers_->submit(std::move(task)); }
void ThreadPoolExecutor::spawn_blocking(std::function<void()> job) { blocking_->submit(std::move(job)); }

}  // namespace lumadoc::commands
