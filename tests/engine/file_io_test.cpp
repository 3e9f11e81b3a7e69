// The shared chunked reader behind whole-file reads, bounded reads and hashing.
#include <gtest/gtest.h>

#include "commands/document.hpp"
#include "file_io.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::TempDir;

// The file is longer than every limit, so the count read shows exactly how far the reader went.
TEST(ReadableFile, StopsOneBytePastTheLimit) {
    TempDir d;
    const std::string longer = d.file("longer.bin");
    testkit::write_file(longer, std::string(300002, 'x'));
    for (uint64_t limit : {0ull, 1ull, 65535ull, 65536ull, 65537ull, 300000ull}) {
        auto file = ReadableFile::open(longer);
        ASSERT_TRUE(file);
        uint64_t handed = 0;
        auto total = file->read_chunks(limit, [&](std::string_view chunk) { handed += chunk.size(); });
        ASSERT_TRUE(total) << limit;
        EXPECT_EQ(*total, limit + 1) << limit;
        EXPECT_LE(handed, limit) << limit;  // the chunk that passed the limit is not handed on

        uint64_t seen = 0;
        auto bounded = commands::read_file_bounded(longer, limit, &seen);
        ASSERT_TRUE(bounded) << limit;
        EXPECT_FALSE(bounded->has_value()) << limit;
        EXPECT_EQ(seen, limit + 1) << limit;
    }
}

TEST(ReadableFile, WholeFilesAndErrors) {
    TempDir d;
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    testkit::write_file(d.file("big.bin"), big);
    testkit::write_file(d.file("empty"), "");

    EXPECT_EQ(read_whole_file(d.file("big.bin")).value(), big);
    EXPECT_EQ(read_whole_file(d.file("empty")).value(), "");
    auto exact = commands::read_file_bounded(d.file("big.bin"), big.size());
    ASSERT_TRUE(exact && exact->has_value());
    EXPECT_EQ(**exact, big);
    uint64_t seen = 0;
    // With a limit of 199999 the byte that breaks the limit is also the file's last, so seen
    // equals the whole size.
    auto over = commands::read_file_bounded(d.file("big.bin"), big.size() - 1, &seen);
    ASSERT_TRUE(over);
    EXPECT_FALSE(over->has_value());
    EXPECT_EQ(seen, big.size());

    // On Linux a directory can be opened for reading and fails at the first read, so the two paths
    // cover both places of failure.
    for (const std::string& bad : {d.file("missing"), d.path()}) {
        EXPECT_EQ(read_whole_file(bad).error().code(), "IO_ERROR") << bad;
        EXPECT_EQ(commands::read_file_bounded(bad, 10).error().code(), "IO_ERROR") << bad;
    }
}
