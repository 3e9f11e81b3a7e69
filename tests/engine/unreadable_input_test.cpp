// A file the system will not read for us is an I/O failure naming the file, whichever reader
// meets it; only bytes that were read and do not parse call the document damaged.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "pdf/diff.hpp"
#include "pdf/image_codec.hpp"
#include "pdf/inspect.hpp"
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

// A folder opens for reading and fails at the first read (EISDIR); a missing file fails at the
// open (ENOENT). The folder's name mentions encryption: that is the file's name, not the library's
// word, and must not make the failure PDF_ENCRYPTED.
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
    struct Case {
        std::string path;
        const char* why;
        const std::vector<Reader>& readers;
    } cases[] = {
        {dir.file("scans.encrypted.pdf"), "Is a directory (os error 21)", pdf_readers},
        {dir.file("gone.pdf"), "No such file or directory (os error 2)", pdf_readers},
        {dir.file("photo.png"), "Is a directory (os error 21)", image_readers},
        {dir.file("gone.png"), "No such file or directory (os error 2)", image_readers},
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
