// The dispatcher with hosts of our own making: what runs where, and answers for dropped work.
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/executor.hpp"
#include "state.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::commands;

namespace {

// Keeps replies in order of arrival, with the thread that delivered each. It takes no lock because
// the hand-driven executor and poster run their work on the test's own thread.
struct CollectSink : ReplySink {
    std::vector<Reply> replies;
    std::vector<std::thread::id> threads;
    void send(Reply r) override {
        replies.push_back(std::move(r));
        threads.push_back(std::this_thread::get_id());
    }
};

// Runs nothing until asked; can drop the blocking jobs instead.
struct ManualExecutor : Executor {
    std::deque<std::function<void()>> tasks, jobs;
    bool drop_jobs = false;
    Status spawn(std::function<void()> t) override {
        tasks.push_back(std::move(t));
        return Unit{};
    }
    Status spawn_blocking(std::function<void()> j) override {
        if (!drop_jobs) jobs.push_back(std::move(j));
        return Unit{};
    }
    void run_all() {
        while (!tasks.empty() || !jobs.empty()) {
            auto& q = tasks.empty() ? jobs : tasks;
            auto f = std::move(q.front());
            q.pop_front();
            f();
        }
    }
};

// Holds posted work until the test runs it, so the test itself plays the main thread.
struct QueuePoster : MainThreadPoster {
    std::deque<std::function<void()>> posted;
    void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
};

}  // namespace

TEST(DispatchInProcess, JobCommandsReturnAtOnceAndReplyLater) {
    testkit::TempDir d;
    testkit::write_file(d.file("a.pdf"), "bytes of a");
    auto ex = std::make_shared<ManualExecutor>();
    auto poster = std::make_shared<QueuePoster>();
    DispatchContext ctx{std::make_shared<AppState>(std::nullopt, std::vector<std::string>{}), ex, poster};
    auto sink = std::make_shared<CollectSink>();

    // The result tells whether the command is known, not whether it succeeded: it is true here
    // before there is any reply.
    EXPECT_TRUE(invoke_handler(ctx, {"read_pdf_bytes", Body::json(R"({"path":")" + d.file("a.pdf") + "\"}"), sink}));
    EXPECT_TRUE(sink->replies.empty());  // nothing ran on the calling thread
    ex->run_all();
    EXPECT_TRUE(sink->replies.empty());  // the reply waits for the main thread
    ASSERT_EQ(poster->posted.size(), 1u);
    // Running the posted function by hand is the step that finally delivers the reply.
    poster->posted.front()();
    ASSERT_EQ(sink->replies.size(), 1u);
    EXPECT_EQ(sink->replies[0].kind, Reply::Kind::Raw);
    EXPECT_EQ(sink->replies[0].body, "bytes of a");

    // Immediate commands answer before invoke_handler returns, without the poster.
    EXPECT_TRUE(invoke_handler(ctx, {"get_distribution_channel", Body::json("{}"), sink}));
    ASSERT_EQ(sink->replies.size(), 2u);
    EXPECT_EQ(sink->replies[1].body, "\"direct\"");

    // An unknown name returns false but is still answered, and at once, so a caller need not send
    // a rejection of its own.
    EXPECT_FALSE(invoke_handler(ctx, {"plugin:dialog|open", Body::json("{}"), sink}));
    ASSERT_EQ(sink->replies.size(), 3u);
    EXPECT_EQ(sink->replies[2].kind, Reply::Kind::Reject);
    EXPECT_EQ(sink->replies[2].body, "\"Command plugin:dialog|open not found\"");
}

TEST(DispatchInProcess, EmptyAndBrokenBodies) {
    auto ex = std::make_shared<ManualExecutor>();
    // Without a poster, replies reach the sink during run_all, with no further step.
    DispatchContext ctx{std::make_shared<AppState>(std::nullopt, std::vector<std::string>{}), ex, nullptr};
    auto sink = std::make_shared<CollectSink>();
    // An empty body suits a command that needs no arguments. A blank one counts as having no keys,
    // and a truncated one is reported under the argument being read.
    invoke_handler(ctx, {"get_settings", Body::json(""), sink});
    invoke_handler(ctx, {"extract_pdf_text", Body::json("  "), sink});
    invoke_handler(ctx, {"extract_pdf_text", Body::json("{\"path\": "), sink});
    ex->run_all();
    ASSERT_EQ(sink->replies.size(), 3u);
    EXPECT_EQ(sink->replies[0].kind, Reply::Kind::Json);
    EXPECT_EQ(sink->replies[1].body,
              "\"invalid args `path` for command `extract_pdf_text`: command extract_pdf_text missing required key path\"");
    // Only the start is compared, leaving the JSON parser's own wording open.
    EXPECT_EQ(sink->replies[2].body.rfind("\"invalid args `path` for command `extract_pdf_text`: ", 0), 0u);
}

TEST(DispatchInProcess, DroppedJobIsAnsweredAsInvalidArgument) {
    testkit::TempDir d;
    testkit::write_file(d.file("a.pdf"), "x");
    auto ex = std::make_shared<ManualExecutor>();
    ex->drop_jobs = true;
    DispatchContext ctx{std::make_shared<AppState>(std::nullopt, std::vector<std::string>{}), ex, nullptr};
    auto sink = std::make_shared<CollectSink>();
    invoke_handler(ctx, {"read_pdf_bytes", Body::json(R"({"path":")" + d.file("a.pdf") + "\"}"), sink});
    // The task runs and hands over its job, which is dropped; the single reply must come from that
    // loss.
    ex->run_all();
    ASSERT_EQ(sink->replies.size(), 1u);
    EXPECT_EQ(sink->replies[0].kind, Reply::Kind::Reject);
    EXPECT_EQ(sink->replies[0].body,
              R"({"code":"INVALID_ARGUMENT","message":"Invalid argument: background job was cancelled"})");

    // A task dropped before it started is answered the same way, once.
    auto sink2 = std::make_shared<CollectSink>();
    // The body lacks its path, yet the answer is about cancellation: clearing the queue destroys
    // the task before it reads its arguments.
    invoke_handler(ctx, {"read_pdf_bytes", Body::json("{}"), sink2});
    ex->tasks.clear();
    ASSERT_EQ(sink2->replies.size(), 1u);
    EXPECT_NE(sink2->replies[0].body.find("background job was cancelled"), std::string::npos);
}

TEST(DispatchInProcess, ThreadPoolRunsJobsSideBySide) {
    // Two jobs that wait for each other finish only if the blocking pool runs them at once.
    std::mutex m;
    // The jobs capture these locals by reference, so they are declared before the pool and outlive
    // the test's hold on it.
    std::condition_variable cv;
    int arrived = 0, done = 0;
    auto ex = std::make_shared<ThreadPoolExecutor>(2, 8, 1);
    for (int i = 0; i < 2; ++i)
        ex->spawn_blocking([&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            // Waiting releases the mutex, which lets the other job in. In a pool running one job
            // at a time, the first would give up with arrived at 1, the second would find 2, and
            // done would end at 1.
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == 2; });
            if (arrived == 2) ++done;
            cv.notify_all();
        });
    std::unique_lock lock(m);
    // This wait is longer than the jobs' five seconds, so a serial pool ends in a failed check and
    // not in a hang.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return done == 2; });
    EXPECT_EQ(done, 2);
}
