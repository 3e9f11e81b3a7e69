// Every output carries a document identifier of its own, also among outputs written in one second.
#include <gtest/gtest.h>

#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QUtil.hh>

#include "pdf/merge_split.hpp"
#include "pdf/metadata_ops.hpp"
#include "pdf/security_ops.hpp"
#include "pdf/transform.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using testkit::TempDir;

namespace {

// The trailer's /ID as hexadecimal text, "first second".
std::string id_of(const std::string& path, const char* password = "") {
    // Returns an empty string when the identifier is missing or is not a pair, so callers must
    // test for that apart from uniqueness. An encrypted file needs its password here, or
    // processFile throws.
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(path.c_str(), password);
    QPDFObjectHandle id = q.getTrailer().getKey("/ID");
    if (!id.isArray() || id.getArrayNItems() != 2) return "";
    return QUtil::hex_encode(id.getArrayItem(0).getStringValue()) + " " +
           QUtil::hex_encode(id.getArrayItem(1).getStringValue());
}

EncryptPdfOptions locked_with(std::string password) {
    EncryptPdfOptions o;
    // Sets the user password alone and leaves the other options at their defaults.
    o.user_password = std::move(password);
    return o;
}

}  // namespace

TEST(DocumentId, ChunksAndOutputsOfOneSourceDiffer) {
    TempDir dir;
    const std::string in = dir.file("in.pdf");
    testkit::write_file(in, testkit::text_pdf({"one", "two", "three", "four"}));
    std::vector<std::string> outputs;
    // Four pages in chunks of one give four files from the same source; the four operations below
    // add four more, so eight identifiers are compared.
    auto split = split_pdf_to_dir(in, dir.file("parts"), 1);
    ASSERT_TRUE(split) << split.error().display();
    outputs = split->output_paths;
    ASSERT_TRUE(extract_pages(in, "1-2", dir.file("first.pdf")));
    ASSERT_TRUE(extract_pages(in, "3-4", dir.file("last.pdf")));
    ASSERT_TRUE(compress_pdf(in, dir.file("small.pdf")));
    ASSERT_TRUE(scrub_metadata(in, dir.file("clean.pdf")));
    for (const char* name : {"first.pdf", "last.pdf", "small.pdf", "clean.pdf"}) outputs.push_back(dir.file(name));

    std::set<std::string> ids;
    for (const std::string& out : outputs) {
        const std::string id = id_of(out);
        // A single missing identifier would still enter the set as a new value, hence the separate
        // check for the empty string.
        EXPECT_NE(id, "") << out;
        // insert reports false in second when the value is already there, which catches a repeat
        // at the output that caused it.
        EXPECT_TRUE(ids.insert(id).second) << out << " repeats " << id;
    }
}

TEST(DocumentId, EncryptedOutputsOfOneSourceDifferAndKeepTheFirstIdentifier) {
    TempDir dir;
    const std::string in = dir.file("in.pdf");
    // 32 hex digits are 16 bytes. The source uses the same value for both halves, so a second half
    // copied over unchanged would make the outputs collide.
    const std::string id0 = "00112233445566778899aabbccddeeff";
    testkit::write_file(in, testkit::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
                                               "/ID [<" + id0 + "> <" + id0 + ">]"));
    std::set<std::string> ids;
    // The same password twice: those two files differ in their identifier alone.
    struct Case {
        const char* name;
        const char* password;
    } cases[] = {{"a.pdf", "same"}, {"b.pdf", "same"}, {"c.pdf", "other"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(encrypt_pdf(in, locked_with(c.password), dir.file(c.name)));
        const std::string id = id_of(dir.file(c.name), c.password);
        // The first 32 characters are the first identifier, carried over from the source. With
        // that half equal in all three files, the uniqueness check below rests on the second half.
        EXPECT_EQ(id.substr(0, 32), id0) << c.name;
        EXPECT_TRUE(ids.insert(id).second) << c.name << " repeats " << id;
    }
}
