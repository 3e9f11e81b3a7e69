#include <unistd.h>

#include <gtest/gtest.h>

#include "state.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::TempDir;

TEST(LaunchPaths, PicksExistingPdfFiles) {
    TempDir d;
    testkit::write_file(d.file("a.pdf"), "x");
    testkit::write_file(d.file("b.PDF"), "x");
    testkit::write_file(d.file("c.txt"), "x");
    testkit::write_file(d.file("-dash.pdf"), "x");
    ::mkdir(d.file("folder.pdf").c_str(), 0755);
    ::symlink(d.file("a.pdf").c_str(), d.file("link.pdf").c_str());
    ::symlink(d.file("gone.pdf").c_str(), d.file("dangling.pdf").c_str());
    std::vector<std::string> args = {
        d.file("a.pdf"),  // the program, even when it ends in .pdf
        "  " + d.file("a.pdf") + "\u3000",
        "-" + d.file("a.pdf"),
        d.file("b.PDF"),
        d.file("c.txt"),
        d.file("missing.pdf"),
        "",
        "   ",
        d.file("folder.pdf"),
        d.file("link.pdf"),
        d.file("dangling.pdf"),
        d.file("b.PDF"),
        std::string("\xff") + ".pdf",
    };
    // The first argument is skipped as the program. Kept paths are trimmed, stay in argument order
    // and may repeat, as b.PDF does. A link counts by what it leads to: link.pdf is kept,
    // dangling.pdf is not.
    EXPECT_EQ(parse_cli_pdf_paths(args),
              (std::vector<std::string>{d.file("a.pdf"), d.file("b.PDF"), d.file("link.pdf"), d.file("b.PDF")}));
    EXPECT_TRUE(parse_cli_pdf_paths({}).empty());
}

TEST(LaunchPaths, RelativePathStaysRelative) {
    TempDir d;
    testkit::write_file(d.file("doc.pdf"), "x");
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(d.path().c_str()), 0);
    auto kept = parse_cli_pdf_paths({"prog", "doc.pdf", "./doc.pdf", "other.pdf"});
    // The working directory belongs to the whole process, so it is put back before the result is
    // checked.
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(kept, (std::vector<std::string>{"doc.pdf", "./doc.pdf"}));
}

TEST(LaunchPaths, AFileNamedWithWhiteSpaceIsThatFile) {
    TempDir d;
    testkit::write_file(d.file("doc.pdf"), "x");
    testkit::write_file(d.file("doc.pdf "), "x");
    testkit::write_file(d.file("only.pdf"), "x");
    auto kept = parse_cli_pdf_paths({"prog", d.file("doc.pdf "), " " + d.file("only.pdf") + " "});
    EXPECT_EQ(kept, (std::vector<std::string>{d.file("doc.pdf "), d.file("only.pdf")}));
}

TEST(LaunchPaths, TakenOnce) {
    AppState state(std::nullopt, {"/a.pdf", "/b.pdf"});
    EXPECT_EQ(state.take_launch_paths(), (std::vector<std::string>{"/a.pdf", "/b.pdf"}));
    EXPECT_TRUE(state.take_launch_paths().empty());
    EXPECT_TRUE(state.take_launch_paths().empty());
    EXPECT_EQ(get_distribution_channel(), "direct");
}
