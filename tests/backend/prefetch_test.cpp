// The launch path's head start: the commands answer what a fresh run would, whatever happened
// to the file, and take the prefetched answers only once and only for their own path.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/executor.hpp"
#include "commands/prefetch.hpp"
#include "pdf/inspect.hpp"
#include "pdf/text_extract.hpp"
#include "state.hpp"
#include "testkit.hpp"
#include "waiting_sink.hpp"

using namespace lumadoc;
using namespace lumadoc::commands;

namespace {

// Runs the queued work only when asked, so a test decides what has finished.
struct StepExecutor : Executor {
    std::deque<std::function<void()>> queue;
    Status spawn(std::function<void()> t) override {
        queue.push_back(std::move(t));
        return Unit{};
    }
    Status spawn_blocking(std::function<void()> j) override {
        queue.push_back(std::move(j));
        return Unit{};
    }
    void run_all() {
        while (!queue.empty()) {
            auto f = std::move(queue.front());
            queue.pop_front();
            f();
        }
    }
};

// Keeps every reply rather than the last, so that a command answering twice is noticed.
struct CollectSink : ReplySink {
    std::vector<Reply> replies;
    void send(Reply r) override { replies.push_back(std::move(r)); }
};

// Turns a success or an error into the text that a reply body is compared with, so failures can be
// matched the same way as answers. The using declaration makes pdf::to_json visible alongside any
// overload found through the type of the value.
template <class T>
std::string as_json(const Result<T>& r) {
    using pdf::to_json;
    return r ? to_json(*r).dump() : r.error().serialize().dump();
}

// Members are built in the order they are declared, so ex must stay above ctx, which copies it.
// The prefetched answers are not part of the fixture: they are taken by path alone, without a
// context.
struct Fixture {
    testkit::TempDir dir;
    std::shared_ptr<StepExecutor> ex = std::make_shared<StepExecutor>();
    DispatchContext ctx{std::make_shared<AppState>(std::nullopt, std::vector<std::string>{}), ex, nullptr};

    // One command through the dispatcher, run to its reply.
    Reply call(const std::string& command, const std::string& path) {
        auto sink = std::make_shared<CollectSink>();
        invoke_handler(ctx, {command, Body::json(nlohmann::json{{"path", path}}.dump()), sink});
        ex->run_all();
        EXPECT_EQ(sink->replies.size(), 1u);
        // An empty Reply lets the test go on to its own checks instead of reading the front of an
        // empty vector.
        return sink->replies.empty() ? Reply{} : sink->replies.front();
    }
    // What the command answers without any head start.
    std::string fresh(const std::string& command, const std::string& path) {
        // Calls the pdf functions directly, past the dispatcher and any head start. Every name
        // other than inspect_pdf_document is treated as text extraction.
        return command == "inspect_pdf_document" ? as_json(pdf::inspect_pdf(path)) : as_json(pdf::extract_pdf_text(path));
    }
};

}  // namespace

TEST(LaunchPrefetch, AnswersAsAFreshRunOnceForItsOwnPathOnly) {
    Fixture f;
    const std::string a = f.dir.file("a.pdf"), b = f.dir.file("b.pdf");
    testkit::write_file(a, testkit::text_pdf({"alpha one", "alpha two"}));
    testkit::write_file(b, testkit::text_pdf({"beta"}));

    prefetch_launch_document(f.ex, a);
    // Finishes the head start before any request is made, so the commands find completed answers.
    f.ex->run_all();
    for (const char* command : {"inspect_pdf_document", "extract_pdf_text"}) {
        Reply r = f.call(command, a);
        EXPECT_EQ(r.kind, Reply::Kind::Json) << command << ": " << r.body;
        // Parsing and dumping again evens out the spacing, while ordered_json keeps the order of
        // the keys, so a changed order fails as well.
        EXPECT_EQ(nlohmann::ordered_json::parse(r.body).dump(), f.fresh(command, a)) << command;
    }
    // Taken: nothing is left for a second request.
    EXPECT_FALSE(take_prefetched_inspection(a));
    EXPECT_FALSE(take_prefetched_text(a));

    // A request for another path gets its own answer, and the launch path's is dropped.
    prefetch_launch_document(f.ex, a);
    f.ex->run_all();
    EXPECT_EQ(nlohmann::ordered_json::parse(f.call("inspect_pdf_document", b).body).dump(), f.fresh("inspect_pdf_document", b));
    EXPECT_EQ(nlohmann::ordered_json::parse(f.call("extract_pdf_text", b).body).dump(), f.fresh("extract_pdf_text", b));
    EXPECT_FALSE(take_prefetched_inspection(a));
    EXPECT_FALSE(take_prefetched_text(a));

    // The same file under another name is another path: its facts name that path.
    const std::string link = f.dir.file("link.pdf");
    // The link leads to the same bytes, so only comparing the path as text can tell the two
    // requests apart.
    ASSERT_EQ(testkit::run_command("ln -s " + testkit::shell_quote(a) + " " + testkit::shell_quote(link)).status, 0);
    prefetch_launch_document(f.ex, a);
    f.ex->run_all();
    EXPECT_EQ(nlohmann::ordered_json::parse(f.call("inspect_pdf_document", link).body)["path"], link);
}

TEST(LaunchPrefetch, AFileChangedAfterItWasReadIsReadAgain) {
    struct Case {
        const char* name;
        bool by_rename;
    };
    // Rewriting changes the contents behind the same name, while the rename puts a different file
    // there. Either way the prefetched facts are out of date and must not be used.
    for (const Case& c : {Case{"rewritten in place", false}, Case{"replaced by a rename", true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::string a = f.dir.file("a.pdf");
        testkit::write_file(a, testkit::text_pdf({"old text"}));
        prefetch_launch_document(f.ex, a);
        f.ex->run_all();  // the head start is done: facts and text of the old file
        // The old file has one page and the new one two, so a pageCount of 2 can only come from
        // the new file.
        const std::string next = testkit::text_pdf({"new text", "and a second page"});
        if (c.by_rename) {
            testkit::write_file(a + ".new", next);
            ASSERT_EQ(std::rename((a + ".new").c_str(), a.c_str()), 0);
        } else {
            testkit::write_file(a, next);
        }
        auto info = nlohmann::ordered_json::parse(f.call("inspect_pdf_document", a).body);
        EXPECT_EQ(info["pageCount"], 2) << info.dump();
        auto text = nlohmann::ordered_json::parse(f.call("extract_pdf_text", a).body);
        // The text request is checked by itself, because a fresh inspection does not prove that
        // the old text was dropped too.
        EXPECT_EQ(text.dump(), f.fresh("extract_pdf_text", a));
    }
}

TEST(LaunchPrefetch, EncryptedAndDamagedFilesGetTheirUsualAnswers) {
    Fixture f;
    const std::string plain = f.dir.file("plain.pdf"), locked = f.dir.file("locked.pdf"), broken = f.dir.file("broken.pdf");
    testkit::write_file(plain, testkit::text_pdf({"secret"}));
    auto r = testkit::run_command("qpdf --encrypt user owner 256 -- " + testkit::shell_quote(plain) + " " +
                                  testkit::shell_quote(locked) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    testkit::write_file(broken, "%PDF-1.7\nthis is not a document");

    // The kind of the reply is not checked, as a rejection may be the right answer here; what
    // counts is that the body equals that of a direct run.
    for (const std::string& path : {locked, broken}) {
        SCOPED_TRACE(path);
        prefetch_launch_document(f.ex, path);
        f.ex->run_all();
        for (const char* command : {"inspect_pdf_document", "extract_pdf_text"}) {
            Reply reply = f.call(command, path);
            EXPECT_EQ(nlohmann::ordered_json::parse(reply.body).dump(), f.fresh(command, path)) << command;
        }
    }
    // The comparisons above would also hold if both sides gave the same error; this makes sure
    // that inspecting a locked file succeeds and reports the encryption.
    EXPECT_EQ(nlohmann::ordered_json::parse(f.call("inspect_pdf_document", locked).body)["encrypted"], true);
}

TEST(LaunchPrefetch, ARequestDuringTheHeadStartWaitsForItsAnswer) {
    testkit::TempDir dir;
    const std::string a = dir.file("a.pdf");
    testkit::write_file(a, testkit::text_pdf({"waited for", "on real threads"}));
    auto pool = std::make_shared<ThreadPoolExecutor>();
    DispatchContext ctx{std::make_shared<AppState>(std::nullopt, std::vector<std::string>{}), pool, nullptr};
    // Asked at once, while the head start's jobs may still run: both answers come, right.
    prefetch_launch_document(pool, a);
    for (const char* command : {"inspect_pdf_document", "extract_pdf_text"}) {
        auto sink = std::make_shared<testkit::WaitingSink>();
        invoke_handler(ctx, {command, Body::json(nlohmann::json{{"path", a}}.dump()), sink});
        ASSERT_TRUE(sink->wait(std::chrono::seconds(30))) << command;
        const std::string fresh = std::string(command) == "inspect_pdf_document" ? as_json(pdf::inspect_pdf(a))
                                                                               : as_json(pdf::extract_pdf_text(a));
        EXPECT_EQ(nlohmann::ordered_json::parse(sink->reply->body).dump(), fresh) << command;
    }
}

TEST(LaunchPrefetch, WorkDroppedBeforeItRanLeavesTheCommandsToDoTheirOwn) {
    Fixture f;
    const std::string a = f.dir.file("a.pdf");
    testkit::write_file(a, testkit::text_pdf({"never prefetched"}));
    prefetch_launch_document(f.ex, a);
    // Destroys the queued jobs without running them. A command that went on waiting for their
    // result would hang here, since nothing is left to deliver it; it has to notice the loss and
    // do the work itself.
    f.ex->queue.clear();  // as a pool that is going away drops what it has not started
    for (const char* command : {"inspect_pdf_document", "extract_pdf_text"}) {
        Reply r = f.call(command, a);
        EXPECT_EQ(r.kind, Reply::Kind::Json) << command << ": " << r.body;
        EXPECT_EQ(nlohmann::ordered_json::parse(r.body).dump(), f.fresh(command, a)) << command;
    }
}
