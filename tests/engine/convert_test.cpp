// Images to PDF: modes and slots, cutting lines, object layout, JPEG storage, transparency.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/convert.hpp"
#include "pdf/image_codec.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {

const std::string kTwoUpLine = "q\n0.72 0.75 0.80 RG\n0.6 w\n[4 4] 0 d\n16 420.94 m\n579.28 420.94 l\nS\nQ\n";
// The second stroke is the vertical cut at 595.28 / 2 = 297.64, from y = 16 to 841.89 - 16 =
// 825.89. Both strokes share one q/Q block, so colour, width and dash are set once.
const std::string kFourUpLines =
    "q\n0.72 0.75 0.80 RG\n0.6 w\n[4 4] 0 d\n16 420.94 m\n579.28 420.94 l\nS\n297.64 16 m\n297.64 825.89 l\nS\nQ\n";

// Returns a value, so it cannot use ASSERT, which needs a void function. A page without a stream
// records a failure and yields an empty string instead of indexing an empty vector.
std::string page_content(QPDFObjectHandle page) {
    auto s = content_streams(page);
    EXPECT_EQ(s.size(), 1u);
    return s.empty() ? "" : s[0];
}

// The matrix text reads "width 0 0 height x y" in points, as PDF stretches an image from the unit
// square. The index restarts at 0 on each page, which is why second pages in the tables below
// begin with Im0 again.
std::string draw(const std::string& cm, int index) { return fmt::format("q\n{} cm\n/Im{} Do\nQ\n", cm, index); }

// Paths come back in the order of the sizes, the order in which the slots are expected to fill.
// File names depend on the index alone, so a later call in the same directory overwrites earlier
// images.
std::vector<std::string> make_images(const TempDir& dir, std::vector<std::pair<uint32_t, uint32_t>> sizes) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto [w, h] = sizes[i];
        paths.push_back(dir.file(fmt::format("img{}.png", i)));
        write_png(paths.back(), w, h, solid(w, h, {uint8_t(40 * i), 100, 200}), 3);
    }
    return paths;
}

}  // namespace

TEST(ConvertImages, ModesAndSlots) {
    struct Case {
        const char* what;
        ImageToPdfMode mode;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        std::vector<std::string> pages;  // expected content per page
        std::string box;                 // expected MediaBox of page 1
    };
    const std::string a4 = "[ 0 0 595.28 841.89 ]";
    // Two-up leaves 24 points at the outer edge and 10 at the cut: 420.945 - 34 = 386.945 high,
    // times 800/600 gives 515.93 wide, centred at x = (595.28 - 515.93) / 2 = 39.68. Single keeps
    // 28 points all round, so a 1000 x 500 image becomes 539.28 x 269.64. Four-up keeps 22 outside
    // and 8 at the cuts: 297.64 - 30 = 267.64 wide, with the second column at 297.64 + 8 = 305.64.
    // Empty slots draw nothing, yet the cutting lines stay.
    const std::vector<Case> cases = {
        {"two-up example", ImageToPdfMode::A4TwoUp, {{800, 600}, {800, 600}, {800, 600}},
         {draw("515.93 0 0 386.94 39.68 430.94", 0) + draw("515.93 0 0 386.94 39.68 24.00", 1) + kTwoUpLine,
          draw("515.93 0 0 386.94 39.68 430.94", 0) + kTwoUpLine},
         a4},
        {"fit image", ImageToPdfMode::FitImage, {{640, 480}}, {"q\n640.00 0 0 480.00 0 0 cm\n/Im0 Do\nQ\n"},
         "[ 0 0 640 480 ]"},
        {"single, wide", ImageToPdfMode::A4Single, {{1000, 500}}, {draw("539.28 0 0 269.64 28.00 286.12", 0)}, a4},
        {"single, tall fills the height", ImageToPdfMode::A4Single, {{100, 1000}},
         {draw("78.59 0 0 785.89 258.35 28.00", 0)}, a4},
        {"single, tiny is scaled up", ImageToPdfMode::A4Single, {{10, 10}},
         {draw("539.28 0 0 539.28 28.00 151.31", 0)}, a4},
        {"four-up with one image", ImageToPdfMode::A4FourUp, {{100, 100}},
         {draw("267.64 0 0 267.64 22.00 490.60", 0) + kFourUpLines}, a4},
        {"four-up fills slots in order", ImageToPdfMode::A4FourUp, {{100, 100}, {100, 100}, {100, 100}, {100, 100}, {1, 1}},
         {draw("267.64 0 0 267.64 22.00 490.60", 0) + draw("267.64 0 0 267.64 305.64 490.60", 1) +
              draw("267.64 0 0 267.64 22.00 83.65", 2) + draw("267.64 0 0 267.64 305.64 83.65", 3) + kFourUpLines,
          draw("267.64 0 0 267.64 22.00 490.60", 0) + kFourUpLines},
         a4},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto paths = make_images(dir, c.sizes);
        auto r = images_to_pdf(paths, c.mode, dir.file("out.pdf"));
        // Has to stop the test on failure, since the lines below dereference the result. The
        // streamed error text is evaluated just when the assertion fails, so error() is not called
        // on a success.
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
        EXPECT_EQ(r->page_count, c.pages.size()) << c.what;
        EXPECT_EQ(r->summary, fmt::format("Converted {} image(s) into {} PDF page(s)", paths.size(), c.pages.size()));
        expect_qpdf_check(dir.file("out.pdf"));
        auto l = load(dir.file("out.pdf"));
        // Guards the indexing of both page lists in the loop and the access to page 0 after it.
        ASSERT_EQ(l.pages.size(), c.pages.size()) << c.what;
        for (size_t i = 0; i < c.pages.size(); ++i) EXPECT_EQ(page_content(l.pages[i]), c.pages[i]) << c.what << " p" << i + 1;
        EXPECT_EQ(l.pages[0].getKey("/MediaBox").unparse(), c.box) << c.what;
    }
}

TEST(ConvertImages, DocumentLayoutAndJpegStorage) {
    TempDir dir;
    // Five images at two per page give 2 + 2 + 1, hence three pages with the last one half full.
    // The sizes differ so that an image can be recognised by its width.
    auto paths = make_images(dir, {{64, 48}, {30, 40}, {5, 5}, {7, 3}, {9, 9}});
    auto r = images_to_pdf(paths, ImageToPdfMode::A4TwoUp, dir.file("out.pdf"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->page_count, 3u);
    auto l = load(dir.file("out.pdf"));
    // Page tree object 1, catalog object 2, the rest from 3 on.
    EXPECT_EQ(l.q->getTrailer().getKey("/Root").getObjGen(), QPDFObjGen(2, 0));
    EXPECT_EQ(l.q->getObject(1, 0).getKey("/Type").getName(), "/Pages");
    EXPECT_EQ(l.q->getObject(1, 0).getKey("/Count").getIntValue(), 3);
    EXPECT_EQ(l.q->getObject(3, 0).getDict().getKey("/Subtype").getName(), "/Image");
    EXPECT_EQ(testkit::read_file(dir.file("out.pdf")).substr(0, 8), "%PDF-1.5");
    // The third page holds one image, in the top slot, named Im0.
    auto xobjects = l.pages[2].getKey("/Resources").getKey("/XObject");
    EXPECT_EQ(xobjects.getKeys(), std::set<std::string>{"/Im0"});
    // Im1 on page one is the second input, 30 x 40, which the width of 30 below confirms.
    auto im = l.pages[0].getKey("/Resources").getKey("/XObject").getKey("/Im1");
    EXPECT_EQ(im.getDict().getKey("/Filter").getName(), "/DCTDecode");
    EXPECT_EQ(im.getDict().getKey("/Width").getIntValue(), 30);
    // Raw data skips the filter, so these are the stored JPEG bytes themselves and not decoded
    // samples.
    auto raw = im.getRawStreamData();
    std::string jpeg(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    // A progressive file would carry the marker FF C2 in this place.
    EXPECT_NE(jpeg.find("\xFF\xC0"), std::string::npos);  // baseline frame
    // Counts with pdfimages as an independent reader; the tool must be installed, and its error
    // output is kept for the failure message.
    auto list = testkit::run_command("pdfimages -list " + testkit::shell_quote(dir.file("out.pdf")) + " 2>&1").output;
    size_t jpegs = 0;
    // The blanks around the word match the encoding column, and ++pos moves past a hit so that it
    // is not found twice.
    for (size_t pos = 0; (pos = list.find(" jpeg ", pos)) != std::string::npos; ++pos) ++jpegs;
    EXPECT_EQ(jpegs, 5u) << list;
}

TEST(ConvertImages, TransparentPixelsComeOutWhite) {
    TempDir dir;
    // Left half fully transparent black, right half opaque blue.
    std::vector<uint8_t> px;
    // Rows on the outside and columns inside give the row-by-row sample order. The hidden colour
    // is black, so a converter that merely dropped the alpha channel would show black instead of
    // white on the left.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            std::vector<uint8_t> p = x < 20 ? std::vector<uint8_t>{0, 0, 0, 0} : std::vector<uint8_t>{0, 0, 255, 255};
            px.insert(px.end(), p.begin(), p.end());
        }
    write_png(dir.file("alpha.png"), 40, 20, px, 4);
    write_webp(dir.file("alpha.webp"), 40, 20, px, 4);
    for (const char* name : {"alpha.png", "alpha.webp"}) {
        ASSERT_TRUE(images_to_pdf({dir.file(name)}, ImageToPdfMode::FitImage, dir.file("out.pdf")).has_value());
        // FitImage makes one pixel one point, and 72 dpi renders one point as one pixel, so the
        // coordinates below are those of the source picture.
        auto img = render(dir.file("out.pdf"), 1, 72, dir);
        // Both probes sit in the middle of their half, ten pixels from the edge at x = 20, and
        // compare with a tolerance because JPEG is lossy.
        EXPECT_TRUE(near_color(img.at(10, 10), {255, 255, 255}, 12)) << name;
        EXPECT_TRUE(near_color(img.at(30, 10), {0, 0, 255}, 30)) << name;
    }
}

TEST(ConvertImages, FlatteningKeepsOneCopyOfThePixels) {
    // A 10,000 x 10,000 picture is 300 MB of samples: it must be flattened where it lies.
    struct Case {
        const char* what;
        DecodedImage image;
        std::vector<uint8_t> rgb;
    };
    // In the last RGBA pixel, black at alpha 128 over white leaves 255 - 128 = 127 per channel.
    // Alpha 0 gives pure white and alpha 255 keeps the blue, so twelve bytes shrink to nine.
    std::vector<Case> cases = {
        {"opaque RGB passes through", {2, 1, 3, false, {1, 2, 3, 4, 5, 6}}, {1, 2, 3, 4, 5, 6}},
        {"RGBA over white",
         {3, 1, 4, true, {0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 128}},
         {255, 255, 255, 0, 0, 255, 255, 127, 127}},
    };
    for (auto& c : cases) {
        // Taken before the move. Moving a vector hands over its buffer, so an equal address
        // afterwards shows that no second pixel buffer replaced it.
        const uint8_t* buffer = c.image.pixels.data();
        DecodedImage flat = flatten_on_white(std::move(c.image));
        EXPECT_EQ(flat.pixels.data(), buffer) << c.what;
        EXPECT_EQ(flat.channels, 3) << c.what;
        EXPECT_EQ(flat.pixels, c.rgb) << c.what;
    }
}

TEST(ConvertImages, Errors) {
    TempDir dir;
    auto r = images_to_pdf({}, ImageToPdfMode::A4Single, dir.file("out.pdf"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Invalid argument: At least one image file is required");

    auto paths = make_images(dir, {{4, 4}});
    // The name claims PNG while the content is text, so the failure has to come from decoding.
    testkit::write_file(dir.file("notes.png"), "these are notes");
    paths.push_back(dir.file("notes.png"));
    // This file is never created. The error must still name notes.png, which shows that the first
    // bad input in order is the one reported.
    paths.push_back(dir.file("never_read.gif"));
    r = images_to_pdf(paths, ImageToPdfMode::A4TwoUp, dir.file("out.pdf"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "IMAGE_DECODE_FAILED");
    // rfind with position 0 tests for a prefix: the detail must begin with the path of the failing
    // file.
    EXPECT_EQ(r.error().detail().rfind(dir.file("notes.png") + ": ", 0), 0u) << r.error().detail();
    // The first image was good, yet a failure further on must leave no output behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
}

TEST(ConvertImages, BigImagePageKeepsItsSize) {
    TempDir dir;
    // 4000 x 3000 pixels must become 4000 x 3000 points, far larger than A4, with no scaling down.
    write_jpeg(dir.file("big.jpg"), 4000, 3000, solid(4000, 3000, {90, 90, 90}));
    auto r = images_to_pdf({dir.file("big.jpg")}, ImageToPdfMode::FitImage, dir.file("out.pdf"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    auto info = testkit::run_command("pdfinfo " + testkit::shell_quote(dir.file("out.pdf")) + " 2>&1").output;
    EXPECT_NE(info.find("4000 x 3000 pts"), std::string::npos) << info;
}
