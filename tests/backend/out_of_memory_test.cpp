// Memory or a thread that runs out while a command works is answered as such, naming the files:
// never taken for damage, for a page without text, or for a success, and the back end still quits.
// The failures are made on purpose at the points where the libraries would meet them.
#include <chrono>
#include <climits>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/executor.hpp"
#include "fault_point.hpp"
#include "file_io.hpp"
#include "harness_client.hpp"
#include "state.hpp"
#include "testkit.hpp"
#include "waiting_sink.hpp"

using namespace lumadoc;
using namespace lumadoc::commands;
using fault::Point;

namespace {

// Drops the executor on a thread of its own: true when that ends (every pool thread joined) in time.
// A shutdown that waits for ever leaves its thread behind, and the test goes on.
bool quits_within(std::shared_ptr<ThreadPoolExecutor> ex, std::chrono::seconds limit) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread([ex = std::move(ex), done = std::move(done)]() mutable {
        ex.reset();
        done.set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

// Arms a row's point (none: count_) for as long as it lives.
class Armed {
public:
    explicit Armed(Point point) : point_(point) {}
    void arm(unsigned skip, unsigned times) {
        if (point_ != Point::count_) fault::arm(point_, skip, times);
    }
    ~Armed() {
        if (point_ != Point::count_) fault::disarm(point_);
    }

private:
    Point point_;
};

struct RestoreLimit {
    ~RestoreLimit() { set_whole_read_limit(0); }
};

std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) found.push_back(e.path().string());
    return found;
}

constexpr unsigned kAll = UINT_MAX;
constexpr const char* kNoMemory = "not enough memory to finish the work";
constexpr const char* kNoThread = "no thread could be started (Resource temporarily unavailable)";

struct Row {
    const char* place;
    Point point;
    unsigned skip;   // passes of the point that succeed first
    unsigned times;  // passes that then fail
    const char* cmd;
    const char* args;  // $D the folder, $B the twelve-page book
    std::string why;   // the I/O error's text after "I/O error: "
};

}  // namespace

TEST(RunningOut, IsNamedWithTheFilesAndTheBackEndStillQuits) {
    testkit::TempDir d;
    std::vector<std::string> pages;
    for (int i = 1; i <= 12; ++i) pages.push_back(fmt::format("page {} holds secret words", i));
    const std::string book = d.file("book.pdf");
    testkit::write_file(book, testkit::text_pdf(pages));
    const std::string out = d.file("out");
    std::filesystem::create_directory(out);
    const Row rows[] = {
        // One page of the text library's that cannot be held is not a page without text.
        {"text", Point::page_text, 5, 1, "extract_pdf_text", R"({"path":"$B"})", "$B: " + std::string(kNoMemory)},
        {"text export", Point::page_text, 5, 1, "export_pdf_text",
         R"({"path":"$B","outputPath":"$D/out/book.md","format":"markdown"})", "$B: " + std::string(kNoMemory)},
        // The same book on both sides: whichever side runs out, the answer is the same.
        {"comparison", Point::page_text, 0, 1, "diff_pdf_documents", R"({"pathA":"$B","pathB":"$B"})",
         "$B: " + std::string(kNoMemory)},
        {"redaction check", Point::page_text, 0, 1, "redact_pdf_pii",
         R"({"inputPath":"$B","options":{"redactPhone":false,"redactIdCard":false,"redactEmail":false,"redactBankCard":false,"customKeywords":["secret"],"replacement":"*","pageRange":null},"outputPath":"$D/out/redacted.pdf"})",
         "$B, $D/out/redacted.pdf: " + std::string(kNoMemory)},
        {"writer", Point::pdf_writer, 0, 1, "compress_pdf_document",
         R"({"inputPath":"$B","outputPath":"$D/out/small.pdf"})", "$B, $D/out/small.pdf: " + std::string(kNoMemory)},
        {"read-back", Point::read_back, 0, 1, "compress_pdf_document",
         R"({"inputPath":"$B","outputPath":"$D/out/small.pdf"})", "$B, $D/out/small.pdf: " + std::string(kNoMemory)},
        // The split's outputs are read back on threads of its own, which name the output.
        {"split read-back", Point::read_back, 0, 1, "split_pdf_document",
         R"({"inputPath":"$B","chunkSize":12,"outputDir":"$D/out/split"})",
         "$D/out/split/book_p001-012.pdf: " + std::string(kNoMemory)},
        // The job's own thread starts; the split's three do not.
        {"split threads", Point::thread_start, 1, kAll, "split_pdf_document",
         R"({"inputPath":"$B","chunkSize":4,"outputDir":"$D/out/split"})",
         "$D/out/split: Resource temporarily unavailable (os error 11)"},
        // No thread for the job: refused, and the pool's count stays true, so quitting ends.
        {"job thread", Point::thread_start, 0, kAll, "read_pdf_bytes", R"({"path":"$B"})",
         "$B: " + std::string(kNoThread)},
        // Not one runtime worker: the start says so (the command is refused, naming itself).
        {"start", Point::thread_start, 0, kAll, "extract_pdf_text", R"({"path":"$B"})",
         "extract_pdf_text: " + std::string(kNoThread)},
        // The byte read has the limit of every whole-file read (lowered here below the book's size).
        {"byte read", Point::count_, 0, 0, "read_pdf_bytes", R"({"path":"$B"})",
         fmt::format("$B: too large to load: {0} bytes, more than the {1} bytes this computer can hold",
                     file_size_of(book).value(), file_size_of(book).value() - 1)},
    };
    auto filled = [&](std::string text) {
        for (size_t at; (at = text.find("$B")) != std::string::npos;) text.replace(at, 2, book);
        return testkit::subst_dir(text, d.path());
    };
    RestoreLimit restore;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.place);
        const bool at_start = std::string_view(row.place) == "start";
        set_whole_read_limit(row.point == Point::count_ ? file_size_of(book).value() - 1 : 0);
        Armed armed(row.point);
        if (at_start) armed.arm(row.skip, row.times);
        std::shared_ptr<ThreadPoolExecutor> ex;
        ASSERT_NO_THROW(ex = std::make_shared<ThreadPoolExecutor>(2, 8, 60));
        if (at_start) {
            EXPECT_EQ(ex->started().error().display(), "I/O error: " + std::string(kNoThread));
        }
        if (!at_start) armed.arm(row.skip, row.times);
        DispatchContext ctx{std::make_shared<AppState>(std::nullopt, std::vector<std::string>{}), ex, nullptr};
        auto sink = std::make_shared<testkit::WaitingSink>();
        invoke_handler(ctx, {row.cmd, Body::json(filled(row.args)), sink});
        const std::optional<Reply> reply = sink->wait(std::chrono::seconds(5));
        EXPECT_TRUE(reply) << "no answer";
        if (reply) {
            EXPECT_EQ(reply->kind, Reply::Kind::Reject) << reply->body.substr(0, 300);
            EXPECT_EQ(reply->body, testkit::rejection("IO_ERROR", "I/O error: " + filled(row.why)).dump());
        }
        ctx.executor.reset();
        EXPECT_TRUE(quits_within(std::move(ex), std::chrono::seconds(5))) << "the back end does not quit";
        EXPECT_EQ(files_below(out), std::vector<std::string>{});
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
    }
}

// Where a thread of the pool runs, a job that no new thread can be started for waits for it.
TEST(RunningOut, AJobWithoutANewThreadRunsLaterOnARunningOne) {
    auto ex = std::make_shared<ThreadPoolExecutor>(2, 8, 60);
    std::promise<void> release, second_ran;
    std::shared_future<void> go = release.get_future().share();
    ASSERT_TRUE(ex->spawn_blocking([go] { go.wait(); }));
    Armed armed(Point::thread_start);
    armed.arm(0, kAll);
    EXPECT_TRUE(ex->spawn_blocking([&] { second_ran.set_value(); }));
    release.set_value();
    EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(quits_within(std::move(ex), std::chrono::seconds(5)));
}
