// JPEG photos in images to PDF and the image stamp: the camera's Exif orientation, data that ends
// before the last row, and real photos.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include "pdf/convert.hpp"
#include "pdf/image_codec.hpp"
#include "pdf/image_stamp.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using namespace lumadoc::stamptest;
using testkit::TempDir;

namespace {

using Rgb = std::array<int, 3>;
const Rgb kRed{220, 30, 30}, kGreen{30, 200, 30}, kBlue{30, 30, 220}, kYellow{230, 220, 30};

// As the sensor stored it: 60 x 40, red top left, green top right, blue bottom left, yellow bottom right.
constexpr uint32_t kW = 60, kH = 40;
std::vector<uint8_t> quadrants() {
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const Rgb& c = y < kH / 2 ? (x < kW / 2 ? kRed : kGreen) : (x < kW / 2 ? kBlue : kYellow);
            px.insert(px.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
        }
    return px;
}

std::string be16(uint32_t v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v); }
std::string le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// A baseline JPEG of the picture with APP1 segments put right after its start marker.
std::string jpeg_with_app1(const std::vector<std::string>& bodies, const std::vector<uint8_t>& rgb = quadrants(),
                           uint32_t w = kW, uint32_t h = kH) {
    auto jpeg = encode_jpeg_rgb(rgb, w, h, 95);
    EXPECT_TRUE(jpeg.has_value());
    std::string segments;
    for (const auto& b : bodies) segments += "\xFF\xE1" + be16(uint32_t(b.size()) + 2) + b;
    return jpeg->substr(0, 2) + segments + jpeg->substr(2);
}

// An Exif block whose IFD0 holds the orientation tag (SHORT, count 1) in either byte order.
std::string exif_block(uint32_t orientation, bool big_endian = false) {
    auto u16 = [&](uint32_t v) { return big_endian ? be16(v) : le16(v); };
    auto u32 = [&](uint32_t v) { return big_endian ? be32(v) : u16(v & 0xFFFF) + u16(v >> 16); };
    std::string tiff = big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    tiff += u32(8) + u16(1);
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);
    tiff += u32(0);  // no next IFD
    return std::string("Exif\0\0", 6) + tiff;
}

struct Corners {
    Rgb tl, tr, bl, br;
};

// Colour at the centre of each quarter of the rectangle (pixels, top-left origin).
void expect_corners(const Raster& r, double x0, double y0, double w, double h, const Corners& want,
                    const std::string& what) {
    auto at = [&](double fx, double fy) { return r.at(int(x0 + w * fx), int(y0 + h * fy)); };
    EXPECT_TRUE(near_color(at(0.25, 0.25), want.tl)) << what << " top left";
    EXPECT_TRUE(near_color(at(0.75, 0.25), want.tr)) << what << " top right";
    EXPECT_TRUE(near_color(at(0.25, 0.75), want.bl)) << what << " bottom left";
    EXPECT_TRUE(near_color(at(0.75, 0.75), want.br)) << what << " bottom right";
}

}  // namespace

TEST(JpegPhotos, ExifOrientationIsAppliedInBothOperations) {
    struct Case {
        uint32_t orientation;
        bool big_endian;
        Corners shown;  // what a viewer shows at each corner
    };
    // The stored picture's corners, as Exif places them for each value.
    const std::vector<Case> cases = {
        {1, false, {kRed, kGreen, kBlue, kYellow}},
        {2, true, {kGreen, kRed, kYellow, kBlue}},    // mirrored left to right
        {3, false, {kYellow, kBlue, kGreen, kRed}},   // turned half round
        {4, false, {kBlue, kYellow, kRed, kGreen}},   // mirrored top to bottom
        {5, false, {kRed, kBlue, kGreen, kYellow}},   // mirrored along the main diagonal
        {6, true, {kBlue, kRed, kYellow, kGreen}},    // turned a quarter clockwise
        {7, false, {kYellow, kGreen, kBlue, kRed}},   // mirrored along the other diagonal
        {8, false, {kGreen, kYellow, kRed, kBlue}},   // turned a quarter anticlockwise
    };
    TempDir dir;
    // A tall page, so that both the wide and the tall picture fit at 80 % of its width.
    const double pw = 300, ph = 600;
    testkit::write_file(dir.file("page.pdf"), testkit::text_pdf({""}, pw, ph));
    for (const auto& c : cases) {
        const std::string what = fmt::format("orientation {}", c.orientation);
        const std::string photo = dir.file(fmt::format("photo{}.jpg", c.orientation));
        testkit::write_file(photo, jpeg_with_app1({exif_block(c.orientation, c.big_endian)}));
        const bool turned = c.orientation >= 5;
        const double w = turned ? kH : kW, h = turned ? kW : kH;

        // One page as large as the upright picture.
        auto r = images_to_pdf({photo}, ImageToPdfMode::FitImage, dir.file("fit.pdf"));
        ASSERT_TRUE(r.has_value()) << what << ": " << r.error().display();
        Raster fit = render(dir.file("fit.pdf"), 1, 72, dir);
        EXPECT_EQ(fit.width, int(w)) << what;
        EXPECT_EQ(fit.height, int(h)) << what;
        if (fit.width == int(w) && fit.height == int(h)) expect_corners(fit, 0, 0, w, h, c.shown, what + ", images to PDF");

        // The stamp keeps the upright picture's aspect: 240 pt wide, centred.
        auto s = stamp_image_on_pdf(dir.file("page.pdf"), photo, dir.file("stamp.pdf"), centred_stamp(80));
        ASSERT_TRUE(s.has_value()) << what << ": " << s.error().display();
        Loaded out = load(dir.file("stamp.pdf"));
        auto image = out.pages[0].getKey("/Resources").getKey("/XObject").getKey("/Im_LMDSTAMP");
        EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), int(w)) << what;
        EXPECT_EQ(image.getDict().getKey("/Height").getIntValue(), int(h)) << what;
        Raster stamped = render(dir.file("stamp.pdf"), 1, 72, dir);
        const double sw = 0.8 * pw, sh = sw * h / w;
        expect_corners(stamped, (pw - sw) / 2, (ph - sh) / 2, sw, sh, c.shown, what + ", image stamp");
    }
}

TEST(JpegPhotos, UnusableExifIsIgnored) {
    auto u16 = le16;
    auto u32 = [](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    const std::string exif("Exif\0\0", 6), ii("II*\0", 4);
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        return u16(tag) + u16(type) + u32(count) + u16(value) + u16(0);
    };
    struct Case {
        const char* what;
        std::vector<std::string> app1;
        bool upright_is_turned;  // true when orientation 6 must be applied
    };
    const std::vector<Case> cases = {
        {"a well-formed block (control)", {exif_block(6)}, true},
        {"the first Exif block counts, after another APP1 segment",
         {std::string("http://ns.adobe.com/xap/1.0/\0", 29) + exif_block(3).substr(6), exif_block(6), exif_block(3)},
         true},
        {"no Exif signature", {"Exif" + exif_block(6).substr(6)}, false},
        {"TIFF header cut short", {exif + ii}, false},
        {"unknown byte order", {exif + "IM*\0" + exif_block(6).substr(10)}, false},
        {"IFD0 offset past the segment", {exif + ii + u32(0xFFFFFFF0u) + u16(1) + entry(0x0112, 3, 1, 6)}, false},
        {"orientation entry cut off at the segment's end",
         {exif + ii + u32(8) + u16(1) + entry(0x0112, 3, 1, 6).substr(0, 9)}, false},
        {"value 9", {exif_block(9)}, false},
        {"value 0", {exif_block(0)}, false},
        {"LONG instead of SHORT", {exif + ii + u32(8) + u16(1) + entry(0x0112, 4, 1, 6) + u32(0)}, false},
        {"two values", {exif + ii + u32(8) + u16(1) + entry(0x0112, 3, 2, 6) + u32(0)}, false},
        // The largest segment there is: 65,535 entries claimed, zeros where they should be.
        {"entry count far beyond the segment",
         {exif + ii + u32(8) + u16(0xFFFF) + std::string(65533 - 6 - 10, '\0')}, false},
        {"the tag after the segment's end", {exif + ii + u32(8) + u16(2) + entry(0x0100, 3, 1, 60)}, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        testkit::write_file(dir.file("photo.jpg"), jpeg_with_app1(c.app1));
        auto r = decode_image_file(dir.file("photo.jpg"));
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
        EXPECT_EQ(r->width, c.upright_is_turned ? kH : kW) << c.what;
        EXPECT_EQ(r->height, c.upright_is_turned ? kW : kH) << c.what;
        // Top left shows blue when turned a quarter clockwise, red as stored.
        const uint8_t* p = r->pixels.data();
        EXPECT_TRUE(near_color({p[0], p[1], p[2]}, c.upright_is_turned ? kBlue : kRed)) << c.what;
    }
}

namespace {

// Busy content, so that the scan data is long enough to cut anywhere.
std::vector<uint8_t> noise(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7919) % 251);
    return px;
}

// The picture with its lower half white.
std::vector<uint8_t> white_below(std::vector<uint8_t> px) {
    std::fill(px.begin() + static_cast<std::ptrdiff_t>(px.size() / 2), px.end(), uint8_t{255});
    return px;
}

// A JPEG of the kinds the program's own encoder does not write: progressive, with restart markers,
// or arithmetic-coded.
std::string libjpeg_encode(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, bool progressive,
                           unsigned restart_interval, bool arithmetic = false) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    info.restart_interval = restart_interval;
    info.arith_code = arithmetic;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < h) {
        auto row = const_cast<unsigned char*>(rgb.data() + size_t{info.next_scanline} * w * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

// The frame header's claimed size replaced (baseline or progressive frame).
std::string claiming(std::string jpeg, uint32_t w, uint32_t h) {
    size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos) sof = jpeg.find("\xFF\xC2");
    EXPECT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, be16(h) + be16(w));
    return jpeg;
}

// Where the first marker from `first` to `last` stands at or after the middle of the file.
size_t marker_after_middle(const std::string& jpeg, unsigned char first, unsigned char last) {
    for (size_t i = jpeg.size() / 2; i + 1 < jpeg.size(); ++i) {
        const auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && m >= first && m <= last) return i;
    }
    ADD_FAILURE() << "no marker";
    return jpeg.size();
}

// Pictures of the kinds whose arithmetic-coded files end their data early, as documents, scans
// and print patterns do: a page of text with white margins, 1-pixel stripes, a checkerboard, an
// ordered dither of a ramp, halftone dots growing to the right.
enum class Kind { Text, Stripes, Checker, Dither, Halftone };

std::vector<uint8_t> picture(Kind kind, uint32_t w, uint32_t h) {
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int dx = int(x % 6) - 3, dy = int(y % 6) - 3;
            bool ink = false;
            switch (kind) {
                case Kind::Text: ink = y % 20 < 8 && (x * 13 + y * 7) % 11 < 4 && x % 90 < 70; break;
                case Kind::Stripes: ink = y % 2 == 1; break;
                case Kind::Checker: ink = (x + y) % 2 == 1; break;
                case Kind::Dither: ink = int(x * 255 / w) <= kBayer[y % 4][x % 4] * 16; break;
                case Kind::Halftone: ink = dx * dx + dy * dy < 1 + int(x * 8 / w); break;
            }
            px.insert(px.end(), 3, ink ? 0 : 255);
        }
    return px;
}

// The picture as libjpeg's own cjpeg writes it with these options (scripts/install-deps installs it).
std::string cjpeg(const TempDir& dir, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h,
                  const std::string& options) {
    testkit::write_file(dir.file("in.ppm"), fmt::format("P6\n{} {}\n255\n", w, h) + std::string(rgb.begin(), rgb.end()));
    auto r = testkit::run_command("cjpeg " + options + " " + testkit::shell_quote(dir.file("in.ppm")) + " > " +
                                  testkit::shell_quote(dir.file("made.jpg")) + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << "cjpeg " << options;
    return testkit::read_file(dir.file("made.jpg"));
}

// The file cut at `percent` of its first scan's data on (from its first scan header), and closed
// with an end marker.
std::string cut_at(const std::string& jpeg, size_t percent) {
    const size_t sos = jpeg.find("\xFF\xDA"), body = jpeg.size() - 2;
    return jpeg.substr(0, sos + (body - sos) * percent / 100) + "\xFF\xD9";
}

// The file without its n-th scan (from 0): the scan header and its data.
std::string without_scan(const std::string& jpeg, int n) {
    size_t at = jpeg.find("\xFF\xDA");
    for (int i = 0; i < n; ++i) at = jpeg.find("\xFF\xDA", at + 2);
    size_t end = at + 2 + (size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]));
    for (; end + 1 < jpeg.size(); ++end) {
        const auto m = uint8_t(jpeg[end + 1]);
        if (uint8_t(jpeg[end]) == 0xFF && m != 0 && m != 0xFF && (m < 0xD0 || m > 0xD7)) break;
    }
    return jpeg.substr(0, at) + jpeg.substr(end);
}

// The first restart marker after the middle renumbered, as one damaged byte does; the decoder's
// complaint about it.
std::pair<std::string, std::string> restart_renumbered(std::string jpeg) {
    const size_t at = marker_after_middle(jpeg, 0xD0, 0xD7);
    const int was = jpeg[at + 1] & 7, now = (was + 3) & 7;
    jpeg[at + 1] = char(0xD0 + now);
    return {jpeg, fmt::format("Corrupt JPEG data: found marker 0x{:02x} instead of RST{}", 0xD0 + now, was)};
}

const std::string kEoi = "\xFF\xD9";
const char* kFileEnded = "Premature end of JPEG file";
const char* kSegmentEnded = "Corrupt JPEG data: premature end of data segment";
const char* kBadArithmetic = "Corrupt JPEG data: bad arithmetic code";

}  // namespace

TEST(JpegPhotos, DataEndingBeforeTheLastRowIsRefusedInBothOperations) {
    TempDir dir;
    const std::string whole = jpeg_with_app1({exif_block(6)}, noise(64, 64), 64, 64);
    const std::string body = whole.substr(0, whole.size() - 2);
    ASSERT_EQ(whole.substr(body.size()), kEoi);
    const std::string progressive = libjpeg_encode(noise(64, 64), 64, 64, true, 0);
    const std::string restarts = libjpeg_encode(noise(64, 64), 64, 64, false, 2);
    // Arithmetic coding may end a scan's data before its last blocks, so a marker met early is no
    // sign by itself; a white lower half ends a whole file so.
    const std::string arith = libjpeg_encode(noise(256, 256), 256, 256, false, 0, true);
    const std::string arith_progressive = libjpeg_encode(noise(256, 256), 256, 256, true, 0, true);
    const std::string arith_white = libjpeg_encode(white_below(noise(256, 256)), 256, 256, false, 0, true);
    const std::string arith_white_progressive = libjpeg_encode(white_below(noise(256, 256)), 256, 256, true, 0, true);
    const std::string arith_restarts = libjpeg_encode(noise(256, 256), 256, 256, false, 3, true);
    const size_t sos = whole.find("\xFF\xDA");
    // Made by cjpeg, as files from other programs come.
    const std::string page = cjpeg(dir, picture(Kind::Text, 640, 480), 640, 480, "-arithmetic");
    const std::string banner = cjpeg(dir, picture(Kind::Text, 1600, 16), 1600, 16, "-arithmetic");
    const std::string small = cjpeg(dir, noise(64, 64), 64, 64, "-arithmetic");
    testkit::write_file(dir.file("one_a_scan.txt"), "0;\n1;\n2;\n");
    const std::string one_a_scan = cjpeg(dir, noise(64, 64), 64, 64, "-scans " + dir.file("one_a_scan.txt"));
    testkit::write_file(dir.file("dc_apart.txt"), "0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n"
                                                  "0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n");
    const std::string dc_apart = cjpeg(dir, noise(64, 64), 64, 64, "-scans " + dir.file("dc_apart.txt"));
    const auto [renumbered, renumbered_refusal] = restart_renumbered(restarts);
    const auto [arith_renumbered, arith_renumbered_refusal] = restart_renumbered(arith_restarts);
    // A sequential decoder ignores the band its scan header names; here it names coefficients to 255.
    std::string wide_band = arith;
    const size_t arith_sos = wide_band.find("\xFF\xDA");
    wide_band[arith_sos + 6 + 2 * size_t(uint8_t(wide_band[arith_sos + 4]))] = '\xFF';
    std::string damaged = arith_restarts;
    damaged[damaged.size() / 2] ^= 0x5A;
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"cut in the middle of the scan", whole.substr(0, whole.size() * 6 / 10), kFileEnded},
        {"cut inside the headers", whole.substr(0, 200), kFileEnded},
        {"cut and closed with an end marker", whole.substr(0, whole.size() * 6 / 10) + kEoi, kSegmentEnded},
        {"cut near the end and closed", whole.substr(0, whole.size() - 40) + kEoi, kSegmentEnded},
        {"header claims more rows than the data holds", claiming(whole, 64, 80), kSegmentEnded},
        // Refused from the header and the file's size alone, before 300 MB of pixels are allocated.
        {"header claims 10000 x 10000", claiming(whole, 10000, 10000), kFileEnded},
        {"progressive, cut inside a scan and closed", progressive.substr(0, progressive.size() * 6 / 10) + kEoi,
         kSegmentEnded},
        {"restart markers, cut at one and closed", restarts.substr(0, marker_after_middle(restarts, 0xD0, 0xD7)) + kEoi,
         "Corrupt JPEG data: found marker 0xd9 instead of RST2"},
        {"arithmetic, cut in the scan", arith.substr(0, arith.size() * 6 / 10), kFileEnded},
        {"arithmetic, cut and closed with an end marker", arith.substr(0, arith.size() * 6 / 10) + kEoi, kSegmentEnded},
        {"arithmetic, cut early and closed", arith.substr(0, arith.size() / 4) + kEoi, kSegmentEnded},
        {"arithmetic, white lower half, cut and closed", arith_white.substr(0, arith_white.size() * 3 / 10) + kEoi,
         kBadArithmetic},
        {"arithmetic progressive, cut and closed",
         arith_progressive.substr(0, arith_progressive.size() * 6 / 10) + kEoi, kBadArithmetic},
        {"arithmetic with restart markers, cut and closed", arith_restarts.substr(0, arith_restarts.size() * 6 / 10) + kEoi,
         "Corrupt JPEG data: found marker 0xd9 instead of RST3"},
        // Warnings that lose no pixel keep working.
        {"extraneous bytes between header segments", whole.substr(0, sos) + std::string(16, '\x12') + whole.substr(sos),
         ""},
        {"extraneous bytes before the end marker", body + std::string(16, '\x12') + kEoi, ""},
        {"junk after the end marker", whole + "trailing junk", ""},
        {"progressive, whole", progressive, ""},
        {"restart markers, whole", restarts, ""},
        {"arithmetic, whole", arith, ""},
        {"arithmetic progressive, whole", arith_progressive, ""},
        {"arithmetic, white lower half, whole", arith_white, ""},
        {"arithmetic progressive, white lower half, whole", arith_white_progressive, ""},
        {"arithmetic with restart markers, whole", arith_restarts, ""},
        // Whole files whose progressive refinements end their data early.
        {"arithmetic progressive at quality 50, a page of text, whole",
         cjpeg(dir, picture(Kind::Text, 200, 150), 200, 150, "-arithmetic -progressive -quality 50"), ""},
        {"arithmetic progressive, 1-pixel stripes, whole",
         cjpeg(dir, picture(Kind::Stripes, 64, 64), 64, 64, "-arithmetic -progressive"), ""},
        {"arithmetic progressive, a checkerboard, whole",
         cjpeg(dir, picture(Kind::Checker, 64, 64), 64, 64, "-arithmetic -progressive"), ""},
        {"arithmetic progressive at quality 50, ordered dither, whole",
         cjpeg(dir, picture(Kind::Dither, 64, 64), 64, 64, "-arithmetic -progressive -quality 50"), ""},
        {"arithmetic progressive at quality 50, halftone dots, whole",
         cjpeg(dir, picture(Kind::Halftone, 64, 64), 64, 64, "-arithmetic -progressive -quality 50"), ""},
        {"one scan a component, whole", one_a_scan, ""},
        {"DC of each component apart, whole", dc_apart, ""},
        {"arithmetic, a scan header naming coefficients past the last", wide_band, ""},
        // What the decoder says was lost.
        {"restart marker renumbered", renumbered, renumbered_refusal},
        {"arithmetic, restart marker renumbered", arith_renumbered, arith_renumbered_refusal},
        // Its interval's blocks ran out before its data: they were not read as they were written.
        {"arithmetic with restart markers, a byte damaged", damaged,
         "Corrupt JPEG data: 142 extraneous bytes before marker 0xd2"},
        {"one scan a component, closed after the first", one_a_scan.substr(0, one_a_scan.find("\xFF\xDA", sos + 2)) + kEoi,
         kFileEnded},
        {"progressive, one component's DC scan left out", without_scan(dc_apart, 1), kFileEnded},
        // Arithmetic cuts in the last row and in small images.
        {"arithmetic, a page of text cut in its last rows and closed", cut_at(page, 98), kSegmentEnded},
        {"arithmetic, one block row tall, cut at half and closed", cut_at(banner, 50), kSegmentEnded},
        {"arithmetic, one block row tall, cut at 90% and closed", cut_at(banner, 90), kSegmentEnded},
        {"arithmetic, 64 x 64, cut at 80% and closed", cut_at(small, 80), kBadArithmetic},
    };
    testkit::write_file(dir.file("page.pdf"), testkit::text_pdf({"body"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string photo = dir.file("photo.jpg");
        testkit::write_file(photo, c.bytes);
        std::filesystem::remove(dir.file("out.pdf"));
        auto converted = images_to_pdf({photo}, ImageToPdfMode::A4Single, dir.file("out.pdf"));
        const bool accepted = c.refusal.empty();
        EXPECT_EQ(converted.has_value(), accepted);
        EXPECT_EQ(std::filesystem::exists(dir.file("out.pdf")), accepted);
        std::filesystem::remove(dir.file("out.pdf"));
        auto stamped = stamp_image_on_pdf(dir.file("page.pdf"), photo, dir.file("out.pdf"), centred_stamp(20));
        EXPECT_EQ(stamped.has_value(), accepted);
        EXPECT_EQ(std::filesystem::exists(dir.file("out.pdf")), accepted);
        for (const auto* r : {&converted, &stamped}) {
            if (r->has_value()) continue;
            EXPECT_EQ(r->error().code(), "IMAGE_DECODE_FAILED");
            EXPECT_EQ(r->error().detail(), photo + ": " + (accepted ? "(accepted)" : c.refusal));
        }
    }
}

// Whole files of every coding come out exactly as libjpeg's djpeg draws them (the image stamp
// stores the decoded samples losslessly).
TEST(JpegPhotos, WholeFilesAreDrawnAsDjpegDrawsThem) {
    TempDir dir;
    testkit::write_file(dir.file("page.pdf"), testkit::text_pdf({"body"}));
    testkit::write_file(dir.file("one_a_scan.txt"), "0;\n1;\n2;\n");
    struct Picture {
        const char* what;
        std::vector<uint8_t> rgb;
        uint32_t w, h;
    };
    const std::vector<Picture> pictures = {{"a page of text", picture(Kind::Text, 200, 150), 200, 150},
                                           {"halftone dots", picture(Kind::Halftone, 64, 64), 64, 64},
                                           {"noise", noise(72, 40), 72, 40}};
    const std::vector<std::string> codings = {
        "-arithmetic", "-arithmetic -progressive", "-arithmetic -progressive -quality 50", "-arithmetic -restart 1",
        "-arithmetic -sample 1x1", "-arithmetic -grayscale -progressive", "-progressive", "-restart 2",
        "-scans " + dir.file("one_a_scan.txt")};
    for (const auto& p : pictures)
        for (const auto& coding : codings) {
            SCOPED_TRACE(std::string(p.what) + ", cjpeg " + coding);
            testkit::write_file(dir.file("photo.jpg"), cjpeg(dir, p.rgb, p.w, p.h, coding));
            auto drawn = testkit::run_command("djpeg -rgb -pnm " + testkit::shell_quote(dir.file("photo.jpg")) + " 2>/dev/null");
            ASSERT_EQ(drawn.status, 0);
            auto s = stamp_image_on_pdf(dir.file("page.pdf"), dir.file("photo.jpg"), dir.file("out.pdf"), centred_stamp(20));
            ASSERT_TRUE(s.has_value()) << s.error().display();
            EXPECT_TRUE(stamped_samples(dir.file("out.pdf")) == ppm_samples(drawn.output));
        }
}

namespace {

const std::string kGoexif = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/";

// The mean of each channel over 8 x 8 cells, rows from `from` down: what the picture shows, without
// the grain that re-encoding changes. Missing rows would show as grey cells at the bottom.
std::vector<double> cell_means(const uint8_t* rgb, uint32_t w, uint32_t h, uint32_t from) {
    std::vector<double> out;
    for (uint32_t y0 = from; y0 + 8 <= h; y0 += 8)
        for (uint32_t x0 = 0; x0 + 8 <= w; x0 += 8)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (uint32_t y = y0; y < y0 + 8; ++y)
                    for (uint32_t x = x0; x < x0 + 8; ++x) sum += rgb[(size_t{y} * w + x) * 3 + c];
                out.push_back(sum / 64);
            }
    return out;
}

double cell_difference(const uint8_t* a, const uint8_t* b, uint32_t w, uint32_t h, uint32_t from = 0) {
    const auto ma = cell_means(a, w, h, from), mb = cell_means(b, w, h, from);
    double sum = 0;
    for (size_t i = 0; i < ma.size(); ++i) sum += std::abs(ma[i] - mb[i]);
    return ma.empty() ? 0 : sum / double(ma.size());
}

// A page showing the file's own bytes (DCTDecode), one point per pixel: poppler's decoding of the
// original, to judge ours by. It ignores Exif, so only for pictures stored upright.
std::string original_on_a_page(const std::string& jpeg, uint32_t w, uint32_t h) {
    return testkit::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im 4 0 R >> >> "
                    "/Contents 5 0 R >>", w, h),
        testkit::stream_object(jpeg, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace "
                                                 "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", w, h)),
        testkit::stream_object(fmt::format("q {} 0 0 {} 0 0 cm /Im Do Q", w, h)),
    });
}

}  // namespace

// Files from Debian packages (scripts/install-deps), as cameras, scanners and editors wrote them:
// Exif, Photoshop and XMP segments, Adobe markers, restart intervals, every Exif orientation.
TEST(JpegPhotos, RealPhotosFromDebianPackagesStillConvert) {
    struct Photo {
        std::string path;
        std::string upright_like;  // judged by poppler's decoding of this file (stored upright)
    };
    const std::string f1 = kGoexif + "samples/f1-exif.jpg";
    std::vector<Photo> photos = {{kGoexif + "sample1.jpg", kGoexif + "sample1.jpg"},
                                 {kGoexif + "samples/geodegrees_as_string.jpg", kGoexif + "samples/geodegrees_as_string.jpg"},
                                 {kGoexif + "samples/has-lens-info.jpg", ""},  // stored turned
                                 {"/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
                                  "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"}};
    // The same letter turned and mirrored each of the eight ways, its Exif saying how to put it upright.
    for (int i = 1; i <= 8; ++i) photos.push_back({kGoexif + fmt::format("samples/f{}-exif.jpg", i), f1});
    std::erase_if(photos, [](const Photo& p) { return !std::filesystem::exists(p.path); });
    if (photos.empty())
        GTEST_SKIP() << "no real photos: scripts/install-deps installs golang-github-rwcarlsen-goexif-dev and "
                        "python-matplotlib-data";
    TempDir dir;
    testkit::write_file(dir.file("page.pdf"), testkit::text_pdf({"body"}));
    for (const auto& [photo, upright_like] : photos) {
        SCOPED_TRACE(photo);
        auto decoded = decode_image_file(photo);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
        const uint32_t w = decoded->width, h = decoded->height;
        if (!upright_like.empty() && std::filesystem::exists(upright_like)) {
            testkit::write_file(dir.file("original.pdf"), original_on_a_page(testkit::read_file(upright_like), w, h));
            Raster original = render(dir.file("original.pdf"), 1, 72, dir);
            ASSERT_EQ(original.rgb.size(), decoded->pixels.size());
            EXPECT_LT(cell_difference(original.rgb.data(), decoded->pixels.data(), w, h), 8.0);
        }
        auto r = images_to_pdf({photo}, ImageToPdfMode::FitImage, dir.file("fit.pdf"));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        expect_qpdf_check(dir.file("fit.pdf"));
        // One point per pixel: the page shows the picture as decoded, all of it.
        Raster page = render(dir.file("fit.pdf"), 1, 72, dir);
        ASSERT_EQ(page.width, int(decoded->width));
        ASSERT_EQ(page.height, int(decoded->height));
        // What re-encoding at quality 88 and drawing change is far less than a grey stretch would.
        const uint8_t* shown = page.rgb.data();
        EXPECT_LT(cell_difference(shown, decoded->pixels.data(), w, h), 8.0);
        EXPECT_LT(cell_difference(shown, decoded->pixels.data(), w, h, h * 3 / 4 / 8 * 8), 8.0);
        auto s = stamp_image_on_pdf(dir.file("page.pdf"), photo, dir.file("stamp.pdf"), centred_stamp(50));
        ASSERT_TRUE(s.has_value()) << s.error().display();
        expect_qpdf_check(dir.file("stamp.pdf"));
    }
}

// The same package's camera files cut after their headers: refused, as any JPEG whose data ends early.
TEST(JpegPhotos, RealCameraFilesCutAfterTheirHeadersAreRefused) {
    const std::vector<std::string> cut = {kGoexif + "samples/2012-12-21-11-15-19-sep-IMG_0001.jpg",
                                          kGoexif + "samples/2006-11-11-19-17-56-sep-2006-11-11-19-17-56a.jpg"};
    for (const auto& photo : cut) {
        if (!std::filesystem::exists(photo)) GTEST_SKIP() << "scripts/install-deps installs golang-github-rwcarlsen-goexif-dev";
        TempDir dir;
        auto r = images_to_pdf({photo}, ImageToPdfMode::FitImage, dir.file("out.pdf"));
        ASSERT_FALSE(r.has_value()) << photo;
        EXPECT_EQ(r.error().detail(), photo + ": " + kFileEnded);
        EXPECT_TRUE(dir.entries().empty());
    }
}
