// A quit stops the writes in flight: their temporary files are removed, nothing more is created
// or renamed into place, whatever stage each write had reached.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "pdf/inspect.hpp"
#include "security/atomic_io.hpp"
#include "security/temp_registry.hpp"
#include "testkit.hpp"

namespace {

using namespace lumadoc;
using testkit::TempDir;

bool holds_temp_file(const std::string& dir) {
    for (const auto& name : testkit::entries_of(dir))
        if (name.find(".lumadoc-") != std::string::npos) return true;
    return false;
}

// Resumes the writers whatever the test's outcome, for the tests after it.
struct Stopped {
    Stopped() { security::stop_temp_files(); }
    ~Stopped() { security::resume_temp_files(); }
};

TEST(TempRegistry, AStopRemovesABatchInFlightAndRenamesNothing) {
    TempDir dir;
    const std::string bytes = testkit::text_pdf({"one", "two", "three"});
    testkit::write_file(dir.file("in.pdf"), bytes);
    auto doc = pdf::load_pdf_doc(dir.file("in.pdf"));
    ASSERT_TRUE(doc);
    auto batch = security::PdfBatch::open(dir.file("out"));
    ASSERT_TRUE(batch);
    // One written here, one handed to the batch's threads after the stop.
    ASSERT_TRUE(batch->add(doc->qpdf(), dir.file("out/a.pdf")));
    auto copy = std::make_unique<QPDF>();
    copy->processMemoryFile("copy", bytes.data(), bytes.size());
    EXPECT_TRUE(holds_temp_file(dir.file("out")));
    {
        Stopped stopped;
        EXPECT_FALSE(holds_temp_file(dir.file("out")));
        ASSERT_TRUE(batch->add(std::move(copy), dir.file("out/b.pdf")));
        Status committed = batch->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().code(), "IO_ERROR");
        // A write that starts after the stop creates nothing.
        Status later = security::write_file_atomic(dir.file("out/c.txt"), "c");
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().code(), "IO_ERROR");
        { security::PdfBatch dropped = std::move(*batch); }
    }
    EXPECT_EQ(testkit::entries_of(dir.file("out")), std::vector<std::string>{});
    // After a resume (a restart that failed) writing works again.
    ASSERT_TRUE(security::write_file_atomic(dir.file("out/d.txt"), "d"));
    EXPECT_EQ(testkit::entries_of(dir.file("out")), std::vector<std::string>{"d.txt"});
}

}  // namespace
