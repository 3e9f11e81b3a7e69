// A file the system will not read for us is an I/O failure naming the file, whichever reader
// meets it; only bytes that were read and do not parse call the document damaged.
#include <sys/stat.h>

#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "file_io.hpp"
#include "pdf/diff.hpp"
#include "pdf/image_codec.hpp"
#include "pdf/inspect.hpp"
#include "stamp_util.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;

namespace {

template <class T>
std::optional<LumadocError> failure(const Result<T>& r) {
    if (r) return std::nullopt;
    return r.error();
}

struct Reader {
    const char* name;
    std::function<std::optional<LumadocError>(const std::string& path)> read;
};

}  // namespace

// A folder is refused once opened (EISDIR); a missing file fails at the open (ENOENT); a FIFO, which
// a plain open would wait on for ever, is refused at once. The folder's name mentions encryption:
// that is the file's name, not the library's word, and must not make the failure PDF_ENCRYPTED.
TEST(UnreadableInput, OpenAndReadFailuresAreIoErrorNamingTheFile) {
    TempDir dir;
    const std::string good = dir.file("good.pdf");
    testkit::write_file(good, testkit::text_pdf({"readable"}));
    const std::vector<Reader> pdf_readers = {
        {"load", [](const std::string& p) { return failure(load_pdf_doc(p)); }},
        {"inspect", [](const std::string& p) { return failure(inspect_pdf(p)); }},
        {"digest", [](const std::string& p) { return failure(compute_sha256(p)); }},
        {"text", [](const std::string& p) { return failure(extract_pdf_text(p)); }},
        {"diff, second document", [&](const std::string& p) { return failure(diff_pdfs(good, p)); }},
    };
    const std::vector<Reader> image_readers = {
        {"image", [](const std::string& p) { return failure(decode_image_file(p)); }},
    };
    for (const char* folder : {"scans.encrypted.pdf", "photo.png"}) ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0755), 0);
    for (const char* fifo : {"queue.pdf", "queue.png"}) ASSERT_EQ(::mkfifo(dir.file(fifo).c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* why;
        const std::vector<Reader>& readers;
    } cases[] = {
        {dir.file("scans.encrypted.pdf"), "Is a directory (os error 21)", pdf_readers},
        {dir.file("gone.pdf"), "No such file or directory (os error 2)", pdf_readers},
        {dir.file("queue.pdf"), "not a regular file", pdf_readers},
        {dir.file("photo.png"), "Is a directory (os error 21)", image_readers},
        {dir.file("gone.png"), "No such file or directory (os error 2)", image_readers},
        {dir.file("queue.png"), "not a regular file", image_readers},
    };
    for (const auto& c : cases) {
        for (const Reader& reader : c.readers) {
            SCOPED_TRACE(std::string(reader.name) + " " + c.path);
            auto error = reader.read(c.path);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->display(), "I/O error: " + c.path + ": " + c.why);
        }
    }
}

// The limit on whole-file reads, lowered here to the size of ordinary small files: one byte under
// the file's size refuses it before reading, naming the file and both sizes; at its size it loads.
TEST(WholeReadLimit, AFileJustOverIsRefusedAndOneAtItLoads) {
    TempDir dir;
    const std::string pdf = dir.file("doc.pdf"), png = dir.file("pic.png");
    testkit::write_file(pdf, testkit::text_pdf({"hello"}));
    ASSERT_NO_FATAL_FAILURE(stamptest::write_png(png, 2, 2, std::vector<uint8_t>(12, 200), 3));
    struct Restore {
        ~Restore() { set_whole_read_limit(0); }
    } restore;
    const std::vector<Reader> pdf_readers = {
        {"whole read", [](const std::string& p) { return failure(read_whole_file(p)); }},
        {"load", [](const std::string& p) { return failure(load_pdf_doc(p)); }},
        {"inspect", [](const std::string& p) { return failure(inspect_pdf(p)); }},
        {"text", [](const std::string& p) { return failure(extract_pdf_text(p)); }},
        {"diff", [](const std::string& p) { return failure(diff_pdfs(p, p)); }},
    };
    const std::vector<Reader> image_readers = {
        {"image", [](const std::string& p) { return failure(decode_image_file(p)); }},
    };
    for (const auto& [path, readers] : {std::pair{pdf, &pdf_readers}, std::pair{png, &image_readers}}) {
        const uint64_t size = file_size_of(path).value();
        for (const Reader& reader : *readers) {
            SCOPED_TRACE(std::string(reader.name) + " " + path);
            set_whole_read_limit(size - 1);
            auto error = reader.read(path);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->display(),
                      fmt::format("I/O error: {}: too large to load: {} bytes, more than the {} bytes this computer "
                                  "can hold",
                                  path, size, size - 1));
            set_whole_read_limit(size);
            EXPECT_EQ(reader.read(path), std::nullopt);
        }
    }
}
