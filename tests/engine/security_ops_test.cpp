// Password encryption and decryption, judged by qpdf, pdftotext and the library's own decryption.
#include <set>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/pdf_doc.hpp"
#include "pdf/security_ops.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;
using testkit::run_command;
using testkit::shell_quote;
using namespace std::string_literals;

namespace {

// Expected for both AES files and also for an RC4 file with V 4, since the version decides and not
// only the cipher. It is compared in full, so it must match the library's text exactly.
const char* kUnsupported = "Unsupported AES PDF encryption (only Standard RC4 V=1/2 R=2/3 is supported)";

// An absent owner password and an empty one are different inputs, hence the optional. The switches
// default to everything allowed.
EncryptPdfOptions options(std::string user, std::optional<std::string> owner, bool print = true, bool copy = true,
                          bool modify = true) {
    EncryptPdfOptions o;
    o.user_password = std::move(user);
    o.owner_password = std::move(owner);
    o.allow_print = print;
    o.allow_copy = copy;
    o.allow_modify = modify;
    return o;
}

// The file is "plain.pdf" on each call, so a second call in the same folder overwrites the first.
// Objects are numbered by their place in the list, starting at 1, and references such as "5 0 R"
// depend on that order. The text goes into a PDF string unescaped, so parentheses in it need a
// backslash.
std::string plain_pdf(TempDir& dir, const std::string& text = "Hello secret world", std::string_view trailer = "") {
    std::string path = dir.file("plain.pdf");
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    std::string content = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    objs.push_back(testkit::stream_object(content));
    testkit::write_file(path, testkit::build_pdf(objs, trailer));
    return path;
}

// The bytes mode makes qpdf take the password exactly as given, without converting its encoding.
// Error output is merged in and the exit status is dropped, so callers judge by the text alone.
std::string show_encryption(const std::string& path, const std::string& password) {
    return run_command(fmt::format("qpdf --password-mode=bytes --password={} --show-encryption {} 2>&1",
                                   shell_quote(password), shell_quote(path)))
        .output;
}

// An empty flag means that no password option is passed at all, whatever password holds. A failed
// run returns "<failed>", which callers can tell apart from a page without text.
std::string pdftotext(const std::string& path, const std::string& flag = "", const std::string& password = "") {
    std::string pw = flag.empty() ? "" : flag + " " + shell_quote(password) + " ";
    auto r = run_command(fmt::format("pdftotext -q {}{} - 2>/dev/null", pw, shell_quote(path)));
    return r.status == 0 ? r.output : "<failed>";
}

// qpdf exits with 0 only when it has neither errors nor warnings, so a file that merely causes a
// warning counts as bad here too.
bool qpdf_check_ok(const std::string& path, const std::string& password = "") {
    auto r = run_command(fmt::format("qpdf --password-mode=bytes --password={} --check {} >/dev/null 2>&1",
                                     shell_quote(password), shell_quote(path)));
    return r.status == 0;
}

// Opens a file with the library (which decrypts on its own) for comparisons.
struct Opened {
    explicit Opened(const std::string& path, const std::string& password = "")
        : doc(path, testkit::read_file(path)) {
        doc.parse(password.c_str());
    }
    // Handles taken from the document depend on it, so the Opened object should live as long as
    // they are used.
    PdfDoc doc;
};

// Walks two object graphs in step and reports the first difference of a string, a name, a number
// or a stream's stored bytes. Stream lengths and the file identifier are not compared.
void expect_same_tree(QPDFObjectHandle a, QPDFObjectHandle b, const std::string& where, std::set<QPDFObjGen>& seen) {
    if (a.isIndirect()) {
        // Page trees contain cycles, since a page points to its parent and the parent lists the
        // page, so the walk stops at an object it has met. Only the numbers of the first graph are
        // recorded. The second file may number its objects differently, and that is not a
        // difference.
        if (!seen.insert(a.getObjGen()).second) return;
    }
    // A failed ASSERT leaves only this call, and the callers go on with their other entries. Types
    // without a branch below, such as reals and booleans, are compared by type alone.
    ASSERT_EQ(a.getTypeCode(), b.getTypeCode()) << where;
    if (a.isString()) {
        EXPECT_EQ(a.getStringValue(), b.getStringValue()) << where;
    } else if (a.isName()) {
        EXPECT_EQ(a.getName(), b.getName()) << where;
    } else if (a.isInteger()) {
        EXPECT_EQ(a.getIntValue(), b.getIntValue()) << where;
    } else if (a.isArray()) {
        ASSERT_EQ(a.getArrayNItems(), b.getArrayNItems()) << where;
        for (int i = 0; i < a.getArrayNItems(); ++i)
            expect_same_tree(a.getArrayItem(i), b.getArrayItem(i), where + "[" + std::to_string(i) + "]", seen);
    } else if (a.isDictionary() || a.isStream()) {
        QPDFObjectHandle da = a.isStream() ? a.getDict() : a, db = b.isStream() ? b.getDict() : b;
        std::set<std::string> ka, kb;
        for (auto& k : da.getKeys())
            if (k != "/Length" && k != "/ID") ka.insert(k);
        for (auto& k : db.getKeys())
            if (k != "/Length" && k != "/ID") kb.insert(k);
        // Comparing the key sets first reports an entry present on one side only, and makes it
        // enough to loop over the keys of the first.
        ASSERT_EQ(ka, kb) << where;
        for (auto& k : ka) expect_same_tree(da.getKey(k), db.getKey(k), where + k, seen);
        if (a.isStream()) {
            // Raw data is decrypted by qpdf but not unpacked, so the compressed bytes themselves
            // must match. Unpacked data would hide a stream that had been compressed anew.
            auto ra = a.getRawStreamData(), rb = b.getRawStreamData();
            EXPECT_EQ(std::string(reinterpret_cast<char*>(ra->getBuffer()), ra->getSize()),
                      std::string(reinterpret_cast<char*>(rb->getBuffer()), rb->getSize()))
                << where << " stream";
        }
    }
}

void expect_same_document(const std::string& path_a, const std::string& pw_a, const std::string& path_b,
                          const std::string& pw_b) {
    Opened a(path_a, pw_a), b(path_b, pw_b);
    // One set serves both walks, so an object reachable from Root and Info is compared once. The
    // rest of the trailer stays out, because /Encrypt differs between a locked and an open file by
    // design.
    std::set<QPDFObjGen> seen;
    expect_same_tree(a.doc->getTrailer().getKey("/Root"), b.doc->getTrailer().getKey("/Root"), "Root", seen);
    // With no Info on either side both handles are null and compare as equal. Info on one side
    // only fails the type check.
    expect_same_tree(a.doc->getTrailer().getKey("/Info"), b.doc->getTrailer().getKey("/Info"), "Info", seen);
}

// A document with strings of several kinds, a compressed and an uncompressed stream, Info and
// XMP metadata, an unreferenced stream left out.
std::string rich_pdf(TempDir& dir) {
    std::string source = dir.file("rich-source.pdf");
    std::string content = "BT /F1 12 Tf 72 720 Td (Round trip \\(text\\)) Tj 0 -20 Td <48656c6c6f> Tj ET";
    std::string xmp = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>";
    // The strings cover the awkward forms: a byte above 127 written in octal, escaped parentheses,
    // hexadecimal strings, UTF-16 with a byte order mark and a NUL inside the keywords. Each would
    // show damage if a string were re-encoded or cut short. The page has two content streams,
    // objects 5 and 8.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R /Names << /Dests << /Names [(chap\\351) [3 0 R /Fit]] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents [5 0 R 8 0 R] /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents <FEFF004E006F00740065> >>] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        testkit::stream_object(content),
        testkit::stream_object(xmp, "/Type /Metadata /Subtype /XML"),
        "<< /Title (Quarterly \\(draft\\)) /Author <FEFF00C4006C0069> /Keywords (a\\000b) >>",
        "<< /Length 2 >>\nstream\nq\n\nendstream",
    };
    // The two identifier parts differ in value and length, eight bytes and two, so a mix-up would
    // show. The round trip test looks for the first part.
    testkit::write_file(source, testkit::build_pdf(objs, "/Info 7 0 R /ID [<0102030405060708> <0A0B>]"));
    // Let the library compress the content streams so that stored bytes differ from decoded ones.
    std::string path = dir.file("rich.pdf");
    Opened src(source);
    // The writer reads from the source document while it writes, so src must still be alive at
    // write().
    QPDFWriter w(src.doc.qpdf(), path.c_str());
    w.setCompressStreams(true);
    // Without object streams each object is stored on its own, so its strings are encrypted one by
    // one instead of inside a packed stream.
    w.setObjectStreamMode(qpdf_o_disable);
    w.write();
    return path;
}

// A hand-made RC4 file: keys from the library's own static functions, so the decryption is
// judged against an independent derivation.
struct Rc4Fixture {
    // The key length is in bytes here but in bits in the file: 16 becomes /Length 128.
    int v = 2, r = 3, key_bytes = 16;
    std::string user = "user", owner = "owner";
    std::string encrypt_metadata;  // "", "true" or "false": the entry as written
    bool direct_encrypt = false;
    // Leaving out the identifier removes it from the trailer only. The keys are still derived from
    // it.
    bool with_id = true;
    bool with_o = true;
};

const std::string kXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>clear</x:xmpmeta>";

std::string hex(std::string_view s) {
    std::string out;
    // The unsigned type keeps bytes above 127 from turning negative, so each byte gives exactly
    // two digits: 10 becomes "0A".
    for (unsigned char c : s) out += fmt::format("{:02X}", c);
    return out;
}

std::string rc4_pdf(const Rc4Fixture& f) {
    // The suffix s keeps the final NUL byte. Without it the string would end there and the
    // identifier would have 15 bytes instead of 16.
    const std::string id0 = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF\x00"s;
    // The permissions are part of the key derivation, so the same number must be used for /O and
    // /U, for the key and for the /P entry. A value of -4 sets all bits except the lowest two.
    const int p = -4;
    std::string o, u;
    // Both passwords go in here, and the file key is then derived from the user password and the
    // resulting /O. The metadata flag is true in both steps whatever the fixture says, because it
    // takes no part in the key for revisions below 4.
    QPDF::compute_encryption_O_U(f.user.c_str(), f.owner.c_str(), f.v, f.r, f.key_bytes, p, true, id0, o, u);
    QPDF::EncryptionData data(f.v, f.r, f.key_bytes, p, o, u, "", "", "", id0, true);
    std::string key = QPDF::compute_encryption_key(f.user, data);
    // Each object has its own key, made from the file key, its number and generation 0. The number
    // passed must therefore be the object's place in the list below: 5 for the content, 6 for the
    // metadata. A 16-byte file key gives a 16-byte object key, a 5-byte one gives 10 bytes. RC4
    // keeps the length.
    auto encrypt = [&](int obj, std::string bytes) {
        rc4_apply(QPDF::compute_data_key(key, obj, 0, false, f.v, f.r), bytes);
        return bytes;
    };
    std::string content = encrypt(5, "BT /F1 12 Tf 72 720 Td (Locked text) Tj ET");
    // Only an explicit "false" leaves the metadata readable. A missing entry means the same as
    // "true", so both of those are encrypted.
    std::string xmp = f.encrypt_metadata == "false" ? kXmp : encrypt(6, kXmp);
    // The strings /O and /U are written as they are, since the encryption dictionary itself is
    // never encrypted.
    std::string dict = fmt::format("<< /Filter /Standard /V {} /R {} /Length {} /P {} {} /U <{}> {} >>", f.v, f.r,
                                   f.key_bytes * 8, p, f.with_o ? "/O <" + hex(o) + ">" : "", hex(u),
                                   f.encrypt_metadata.empty() ? "" : "/EncryptMetadata " + f.encrypt_metadata);
    // No object here but the encryption dictionary holds a string, so the two streams are all that
    // had to be encrypted.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        testkit::stream_object(content),
        testkit::stream_object(xmp, "/Type /Metadata /Subtype /XML"),
        dict,
    };
    // In the direct form the dictionary stands in the trailer itself. Object 7 is still written
    // then, but the trailer does not refer to it.
    std::string trailer = f.direct_encrypt ? "/Encrypt " + dict : "/Encrypt 7 0 R";
    if (f.with_id) trailer += fmt::format(" /ID [<{}> <{}>]", hex(id0), hex(id0));
    return testkit::build_pdf(objs, trailer, "1.4");
}

std::string stream_bytes(QPDFObjectHandle stream) {
    // Raw data is decrypted but not unpacked. For a stream stored without a filter, such as the
    // metadata, that is its plain text.
    auto raw = stream.getRawStreamData();
    return std::string(reinterpret_cast<char*>(raw->getBuffer()), raw->getSize());
}

}  // namespace

TEST(EncryptPdf, EachSwitchCombinationGivesItsPermissionValue) {
    TempDir dir;
    std::string input = plain_pdf(dir);
    // Each switch clears its own bits from -4. Without copy 16 and 512 go, giving -532; without
    // print 4 and 2048, giving -2056; without modify 8, 32, 256 and 1024, giving -1324. The losses
    // add up: with all three off, -4 - 528 - 2052 - 1320 = -3904.
    struct Case {
        bool print, copy, modify;
        int p;
    } cases[] = {
        {true, true, true, -4},        {true, true, false, -1324},  {true, false, true, -532},
        {true, false, false, -1852},   {false, true, true, -2056},  {false, true, false, -3376},
        {false, false, true, -2584},   {false, false, false, -3904},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("print={} copy={} modify={}", c.print, c.copy, c.modify));
        EXPECT_EQ(permission_value(c.print, c.copy, c.modify), c.p);
        std::string out = dir.file(fmt::format("p{}.pdf", -c.p));
        auto r = encrypt_pdf(input, options("open", "perm", c.print, c.copy, c.modify), out);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->summary, "Password-protected PDF (128-bit Standard Security)");
        EXPECT_EQ(r->page_count, 1u);
        EXPECT_EQ(r->output_paths, std::vector<std::string>{out});
        std::string shown = show_encryption(out, "open");
        // The line end in the pattern rules out a longer number that merely starts with the same
        // digits.
        EXPECT_NE(shown.find(fmt::format("P = {}\n", c.p)), std::string::npos) << shown;
        EXPECT_NE(shown.find("R = 3\n"), std::string::npos) << shown;
        EXPECT_NE(pdftotext(out, "-upw", "open").find("Hello secret world"), std::string::npos);
        // Both passwords must open the file, each in its own role. The next two checks make sure
        // that no password and a wrong one do not.
        EXPECT_NE(pdftotext(out, "-opw", "perm").find("Hello secret world"), std::string::npos);
        EXPECT_EQ(pdftotext(out), "<failed>");
        EXPECT_EQ(pdftotext(out, "-upw", "perm2"), "<failed>");
        EXPECT_TRUE(qpdf_check_ok(out, "open"));
    }
}

TEST(EncryptPdf, WritesARc4KeyOf128BitsWithoutCryptFilters) {
    TempDir dir;
    std::string out = dir.file("out.pdf");
    ASSERT_TRUE(encrypt_pdf(plain_pdf(dir), options("u", "o"), out));
    Opened doc(out, "u");
    QPDFObjectHandle enc = doc.doc->getTrailer().getKey("/Encrypt");
    // decrypt_pdf accepts only a reference here, so a dictionary written straight into the trailer
    // could not be unlocked again by this library.
    ASSERT_TRUE(enc.isIndirect());
    EXPECT_EQ(enc.getKey("/Filter").getName(), "/Standard");
    EXPECT_EQ(enc.getKey("/V").getIntValue(), 2);
    EXPECT_EQ(enc.getKey("/R").getIntValue(), 3);
    EXPECT_EQ(enc.getKey("/Length").getIntValue(), 128);
    // Both entries have a fixed size of 32 bytes in these revisions, whatever the passwords'
    // lengths.
    EXPECT_EQ(enc.getKey("/O").getStringValue().size(), 32u);
    EXPECT_EQ(enc.getKey("/U").getStringValue().size(), 32u);
    // Crypt filters belong to V 4 and later. With V 2 the one RC4 key covers all strings and
    // streams.
    EXPECT_FALSE(enc.hasKey("/CF"));
    EXPECT_FALSE(enc.hasKey("/EncryptMetadata"));
}

TEST(EncryptPdf, PasswordRules) {
    TempDir dir;
    std::string input = plain_pdf(dir);
    const std::string long_a = std::string(32, 'a') + "X", long_b = std::string(32, 'a') + "Y";
    struct Case {
        const char* name;
        EncryptPdfOptions opts;
        std::vector<std::pair<std::string, std::string>> opens;  // pdftotext flag, password
        std::vector<std::pair<std::string, std::string>> refuses;
    } cases[] = {
        {"empty user, owner set", options("", "boss"), {{"", ""}, {"-opw", "boss"}}, {}},
        {"owner absent", options("same", std::nullopt), {{"-upw", "same"}, {"-opw", "same"}}, {{"", ""}}},
        {"owner empty", options("same", ""), {{"-opw", "same"}}, {{"", ""}}},
        {"untrimmed", options(" pad ", "o"), {{"-upw", " pad "}}, {{"-upw", "pad"}}},
        {"first 32 bytes count", options(long_a, "o"), {{"-upw", long_b}}, {{"-upw", std::string(31, 'a')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file(std::string(c.name) + ".pdf");
        auto r = encrypt_pdf(input, c.opts, out);
        ASSERT_TRUE(r) << r.error().display();
        for (auto& [flag, pw] : c.opens) EXPECT_NE(pdftotext(out, flag, pw).find("Hello"), std::string::npos) << pw;
        for (auto& [flag, pw] : c.refuses) EXPECT_EQ(pdftotext(out, flag, pw), "<failed>") << pw;
    }
    // The owner password governs the permissions even when the user password is empty.
    std::string owner_only = dir.file("empty user, owner set.pdf");
    EXPECT_NE(show_encryption(owner_only, "boss").find("Supplied password is owner password"), std::string::npos);
    EXPECT_NE(show_encryption(owner_only, "").find("Supplied password is user password"), std::string::npos);
}

TEST(EncryptPdf, NonAsciiPasswordsUseTheStandardBytesWhenTheyHaveThem) {
    TempDir dir;
    std::string input = plain_pdf(dir);
    struct Case {
        const char* name;
        std::string user, owner;            // as typed (UTF-8)
        std::string user_sent, owner_sent;  // what a reader following the standard sends
    } cases[] = {
        {"Latin letters", "caf\xC3\xA9", "B\xC3\xB6ss", "caf\xE9", "B\xF6ss"},
        {"PDFDocEncoding beyond Latin-1", "\xE2\x82\xAC" "5 \xE2\x80\x94 ok", "\xC5\x93uvre", "\xA0" "5 \x84 ok",
         "\x9Cuvre"},
        // No PDFDocEncoding code for these: their UTF-8 bytes, as before.
        {"Chinese", "\xE5\xAF\x86\xE7\xA0\x81", "\xE4\xB8\xBB", "\xE5\xAF\x86\xE7\xA0\x81", "\xE4\xB8\xBB"},
        {"one character without a code", "caf\xC3\xA9\xE5\xAF\x86", "o", "caf\xC3\xA9\xE5\xAF\x86", "o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file("locked.pdf");
        ASSERT_TRUE(encrypt_pdf(input, options(c.user, c.owner), out));
        EXPECT_NE(pdftotext(out, "-upw", c.user_sent).find("Hello secret world"), std::string::npos);
        EXPECT_NE(pdftotext(out, "-opw", c.owner_sent).find("Hello secret world"), std::string::npos);
        if (c.user_sent != c.user) {
            EXPECT_EQ(pdftotext(out, "-upw", c.user), "<failed>");
        }
        // With the owner password qpdf shows the user password's stored bytes.
        EXPECT_NE(show_encryption(out, c.owner_sent).find("User password = " + c.user_sent + "\n"), std::string::npos);
        // Here the passwords are typed as text and open the file both ways.
        for (const auto& pw : {c.user, c.owner}) {
            auto r = decrypt_pdf(out, pw, dir.file("open.pdf"));
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_NE(pdftotext(dir.file("open.pdf")).find("Hello secret world"), std::string::npos);
        }
    }
}

TEST(EncryptPdf, WithheldPermissionsHoldWithoutAnOwnerPassword) {
    TempDir dir;
    std::string input = plain_pdf(dir);
    struct Case {
        bool print, copy, modify;
    } cases[] = {{true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("print={} copy={} modify={}", c.print, c.copy, c.modify));
        const bool all = c.print && c.copy && c.modify;
        std::vector<std::string> owner_entries;
        for (int run = 0; run < 2; ++run) {
            std::string out = dir.file(fmt::format("locked{}.pdf", run));
            ASSERT_TRUE(encrypt_pdf(input, options("reader", std::nullopt, c.print, c.copy, c.modify), out));
            std::string shown = show_encryption(out, "reader");
            EXPECT_NE(shown.find("Supplied password is user password"), std::string::npos) << shown;
            // With every permission granted the user password is the owner password too.
            EXPECT_EQ(shown.find("Supplied password is owner password") != std::string::npos, all) << shown;
            auto allowed = [&](const char* what, bool yes) {
                EXPECT_NE(shown.find(fmt::format("{}: {}\n", what, yes ? "allowed" : "not allowed")), std::string::npos)
                    << shown;
            };
            allowed("print high resolution", c.print);
            allowed("extract for any purpose", c.copy);
            allowed("modify other", c.modify);
            owner_entries.push_back(Opened(out, "reader").doc->getTrailer().getKey("/Encrypt").getKey("/O").getStringValue());
            // The user password still unlocks the file here.
            auto r = decrypt_pdf(out, "reader", dir.file("open.pdf"));
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_NE(pdftotext(dir.file("open.pdf")).find("Hello secret world"), std::string::npos);
        }
        // O depends only on the two passwords: a fresh owner password each time makes it differ.
        EXPECT_EQ(owner_entries[0] == owner_entries[1], all);
    }
}

TEST(EncryptPdf, RefusalsLeaveNoFile) {
    TempDir dir;
    std::string input = plain_pdf(dir);
    std::string locked = dir.file("locked.pdf");
    // Made before the cases run, because one of them needs an input that is already encrypted. It
    // is also why the final listing has two files.
    ASSERT_TRUE(encrypt_pdf(input, options("u", "o"), locked));
    // The suffix s keeps the NUL in the password. A plain literal would end at it, and the case
    // would test the valid password "a".
    struct Case {
        const char* name;
        std::string input;
        EncryptPdfOptions opts;
        LumadocError::Kind kind;
        const char* detail;
    } cases[] = {
        {"both empty", input, options("", std::nullopt), LumadocError::Kind::InvalidArgument,
         "User or owner password must not be empty"},
        {"both empty, owner empty", input, options("", ""), LumadocError::Kind::InvalidArgument,
         "User or owner password must not be empty"},
        {"nul in password", input, options("a\0b"s, "o"), LumadocError::Kind::InvalidArgument,
         "Passwords must not contain NUL characters"},
        {"already encrypted", locked, options("u", "o"), LumadocError::Kind::PdfEncrypted,
         "Encrypted PDFs require decryption before editing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = encrypt_pdf(c.input, c.opts, dir.file("out.pdf"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().detail(), c.detail);
    }
    // Neither out.pdf nor a temporary file may remain after a refusal.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"locked.pdf", "plain.pdf"}));
}

TEST(EncryptPdf, AnOwnerPasswordTheOpenPasswordMatchesCannotGuardPermissions) {
    TempDir dir;
    std::string input = plain_pdf(dir);
    const std::string long_user = std::string(32, 'a') + "X";
    // Filling up with the standard's own padding gives the same 32 bytes as the short password.
    const std::string short_user(24, 'x'), filled_owner = short_user + "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41";
    struct Pair {
        const char* name;
        std::string user, owner;
    } pairs[] = {
        {"identical", "same", "same"},
        {"equal in the first 32 bytes", long_user, std::string(32, 'a') + "Y"},
        {"equal once padded", short_user, filled_owner},
        // 31 letters and "é" are 32 bytes as the standard encodes them: the "X" after them does not count.
        {"accented, equal in the standard's 32 bytes", std::string(31, 'a') + "\xC3\xA9",
         std::string(31, 'a') + "\xC3\xA9X"},
    };
    struct Perms {
        bool print, copy, modify;
    } withheld[] = {{false, true, true}, {true, false, true}, {true, true, false}, {false, false, false}};
    for (const auto& pair : pairs) {
        for (const auto& p : withheld) {
            SCOPED_TRACE(fmt::format("{}: print={} copy={} modify={}", pair.name, p.print, p.copy, p.modify));
            auto r = encrypt_pdf(input, options(pair.user, pair.owner, p.print, p.copy, p.modify), dir.file("out.pdf"));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), LumadocError::Kind::InvalidArgument);
            EXPECT_EQ(r.error().detail(), "Owner password must differ from the user password when a permission is withheld");
        }
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"plain.pdf"}));

    // With every permission allowed there is nothing to guard: equal passwords stay accepted.
    std::string out = dir.file("all.pdf");
    auto r = encrypt_pdf(input, options("same", "same"), out);
    ASSERT_TRUE(r) << r.error().display();
    std::string shown = show_encryption(out, "same");
    EXPECT_NE(shown.find("P = -4\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Supplied password is owner password"), std::string::npos) << shown;
    // Passwords that differ in the bytes that count guard a withheld permission, even when their
    // UTF-8 forms agree in the first 32 bytes ("éé" and "éè" after 30 letters).
    struct Guarded {
        std::string user, owner, user_sent;
    } guarded[] = {{"same", "Same", "same"},
                   {std::string(30, 'a') + "\xC3\xA9\xC3\xA9", std::string(30, 'a') + "\xC3\xA9\xC3\xA8",
                    std::string(30, 'a') + "\xE9\xE9"}};
    for (const auto& g : guarded) {
        SCOPED_TRACE(g.user);
        out = dir.file("guarded.pdf");
        r = encrypt_pdf(input, options(g.user, g.owner, true, false, true), out);
        ASSERT_TRUE(r) << r.error().display();
        shown = show_encryption(out, g.user_sent);
        EXPECT_NE(shown.find("Supplied password is user password"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Supplied password is owner password"), std::string::npos) << shown;
        EXPECT_NE(shown.find("extract for any purpose: not allowed\n"), std::string::npos) << shown;
    }
}

TEST(EncryptPdf, KeepsAnExistingIdentifierAndMakesAFreshOneOtherwise) {
    TempDir dir;
    std::string with_id = plain_pdf(dir, "x", "/ID [<A1B2C3> <D4E5>]");
    std::string out = dir.file("kept.pdf");
    ASSERT_TRUE(encrypt_pdf(with_id, options("u", "o"), out));
    // Only the first identifier part is checked, as it is the one that enters the key derivation.
    // Its odd length of three bytes shows that it is taken as it is.
    EXPECT_EQ(Opened(out, "u").doc->getTrailer().getKey("/ID").getArrayItem(0).getStringValue(), "\xA1\xB2\xC3");

    // This overwrites plain.pdf with a file that has no identifier.
    std::string without = plain_pdf(dir, "x");
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        std::string o = dir.file(fmt::format("fresh{}.pdf", i));
        ASSERT_TRUE(encrypt_pdf(without, options("u", "o"), o));
        QPDFObjectHandle id = Opened(o, "u").doc->getTrailer().getKey("/ID");
        ASSERT_TRUE(id.isArray());
        ids.push_back(id.getArrayItem(0).getStringValue());
        EXPECT_EQ(ids.back().size(), 16u);
        EXPECT_TRUE(qpdf_check_ok(o, "o"));
    }
    // The input and passwords are the same in both runs, so equal identifiers would mean that they
    // are derived from these alone.
    EXPECT_NE(ids[0], ids[1]);
}

TEST(EncryptDecrypt, InputWithObjectStreams) {
    TempDir dir;
    std::string packed = dir.file("packed.pdf");
    // In the packed file most small objects sit inside compressed object streams, so encrypt_pdf
    // has to take them out of there before it can handle their strings.
    auto made = run_command(fmt::format("qpdf --object-streams=generate {} {} 2>&1", shell_quote(plain_pdf(dir)),
                                        shell_quote(packed)));
    ASSERT_EQ(made.status, 0) << made.output;
    std::string locked = dir.file("locked.pdf"), open = dir.file("open.pdf");
    ASSERT_TRUE(encrypt_pdf(packed, options("u", "o", false, false, false), locked));
    EXPECT_TRUE(qpdf_check_ok(locked, "u"));
    // -3904 is the value for all three switches off.
    EXPECT_NE(show_encryption(locked, "u").find("P = -3904\n"), std::string::npos);
    EXPECT_NE(pdftotext(locked, "-upw", "u").find("Hello secret world"), std::string::npos);
    // The owner password unlocks the file although all permissions are denied.
    ASSERT_TRUE(decrypt_pdf(locked, "o", open));
    EXPECT_TRUE(qpdf_check_ok(open));
    // The comparison goes back to the packed file, so it covers unpacking, encryption and
    // decryption together.
    expect_same_document(packed, "", open, "");
}

TEST(EncryptDecrypt, RoundTripGivesEveryStringAndStreamBack) {
    TempDir dir;
    std::string input = rich_pdf(dir);
    std::string locked = dir.file("locked.pdf");
    auto e = encrypt_pdf(input, options("user pw", "owner pw"), locked);
    ASSERT_TRUE(e) << e.error().display();
    // The library's own decryption sees the original objects: the encryption is sound.
    expect_same_document(input, "", locked, "user pw");
    // Either password must lead to the same file key, so the whole comparison is repeated for
    // both.
    for (const char* pw : {"user pw", "owner pw"}) {
        SCOPED_TRACE(pw);
        std::string out = dir.file(std::string("open-") + pw + ".pdf");
        auto d = decrypt_pdf(locked, pw, out);
        ASSERT_TRUE(d) << d.error().display();
        EXPECT_EQ(d->summary, "Unlocked password-protected PDF");
        EXPECT_EQ(d->page_count, 1u);
        EXPECT_NE(show_encryption(out, "").find("File is not encrypted"), std::string::npos);
        EXPECT_TRUE(qpdf_check_ok(out));
        expect_same_document(input, "", out, "");
        // Searches the file's bytes and not its objects, so it also finds a dictionary that is
        // left in the file without any reference to it. The source contains no other "/Standard".
        EXPECT_EQ(testkit::read_file(out).find("/Standard"), std::string::npos) << "old encryption dictionary kept";
        // The identifier set in rich_pdf must come through encryption and decryption unchanged.
        EXPECT_EQ(Opened(out).doc->getTrailer().getKey("/ID").getArrayItem(0).getStringValue(),
                  "\x01\x02\x03\x04\x05\x06\x07\x08");
    }
}

TEST(DecryptPdf, OpensFilesEncryptedByQpdf) {
    TempDir dir;
    std::string input = plain_pdf(dir);
    // The option --use-aes=n keeps the 128-bit files on RC4, and 40 bits gives the oldest form, R
    // 2. Where the owner password alone is set, the empty password must work as well, because it
    // is the user password. The restricted case shows that denied permissions do not stop the user
    // password from unlocking.
    struct Case {
        const char* name;
        const char* args;  // qpdf arguments: --encrypt user owner bits ...
        std::vector<std::string> passwords;
    } cases[] = {
        {"R2 40-bit", "--encrypt u o 40 --", {"u", "o"}},
        {"R3 128-bit", "--encrypt u o 128 --use-aes=n --", {"u", "o"}},
        {"R3 128-bit object streams", "--object-streams=generate --encrypt u o 128 --use-aes=n --", {"u", "o"}},
        {"R3 restricted", "--encrypt u o 128 --use-aes=n --print=none --modify=none --extract=n --", {"u", "o"}},
        {"user password only", "--encrypt u '' 128 --use-aes=n --", {"u"}},
        {"owner password only", "--encrypt '' o 128 --use-aes=n --", {"", "o"}},
        {"owner password only R2", "--encrypt '' o 40 --", {"", "o"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes over the same locked.pdf, and each password over the same open.pdf, so
        // the checks must stay inside their loops.
        std::string locked = dir.file("locked.pdf");
        // RC4 counts as weak, and qpdf wants --allow-weak-crypto before it writes such a file
        // without complaint.
        auto made = run_command(fmt::format("qpdf --allow-weak-crypto {} {} {} 2>&1", c.args, shell_quote(input),
                                            shell_quote(locked)));
        ASSERT_EQ(made.status, 0) << made.output;
        for (const auto& pw : c.passwords) {
            SCOPED_TRACE("password " + pw);
            std::string out = dir.file("open.pdf");
            auto r = decrypt_pdf(locked, pw, out);
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_NE(show_encryption(out, "").find("File is not encrypted"), std::string::npos);
            EXPECT_TRUE(qpdf_check_ok(out));
            EXPECT_NE(pdftotext(out).find("Hello secret world"), std::string::npos);
        }
        // In the two cases with an empty user password the file opens without any password, yet a
        // wrong one is still refused: decrypt_pdf must not fall back to the empty password.
        auto wrong = decrypt_pdf(locked, "wrong", dir.file("wrong.pdf"));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().kind(), LumadocError::Kind::PdfEncrypted);
        EXPECT_EQ(wrong.error().detail(), "Password verification failed: the supplied password is incorrect");
    }
}

TEST(DecryptPdf, TriesTheStandardAndTheUtf8FormOfAPassword) {
    TempDir dir;
    std::string input = plain_pdf(dir);
    struct Case {
        const char* name;
        const char* mode;          // qpdf's password mode when encrypting
        std::string stored_user;  // the user password's bytes in the file
    } cases[] = {
        // qpdf, like other tools, encrypts with the PDFDocEncoding bytes.
        {"made by qpdf", "auto", "caf\xE9"},
        // Files protected here before used the UTF-8 bytes.
        {"UTF-8 bytes", "bytes", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string locked = dir.file("locked.pdf");
        auto made = run_command(fmt::format("qpdf --allow-weak-crypto --password-mode={} --encrypt {} {} 128 --use-aes=n -- {} {} 2>&1",
                                            c.mode, shell_quote("caf\xC3\xA9"), shell_quote("b\xC3\xB6ss"),
                                            shell_quote(input), shell_quote(locked)));
        ASSERT_EQ(made.status, 0) << made.output;
        std::string shown = show_encryption(locked, "b\xC3\xB6ss");
        ASSERT_NE(shown.find("User password = " + c.stored_user + "\n"), std::string::npos) << shown;
        for (const char* pw : {"caf\xC3\xA9", "b\xC3\xB6ss"}) {
            SCOPED_TRACE(pw);
            std::string out = dir.file("open.pdf");
            auto r = decrypt_pdf(locked, pw, out);
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_NE(pdftotext(out).find("Hello secret world"), std::string::npos);
        }
        auto wrong = decrypt_pdf(locked, "cafe", dir.file("wrong.pdf"));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().detail(), "Password verification failed: the supplied password is incorrect");
    }
}

TEST(DecryptPdf, KeepsMetadataAsStoredWhenTheDocumentSaysItIsNotEncrypted) {
    TempDir dir;
    // The first two entries have encrypted metadata, the third has it stored as plain text. RC4
    // applied to that plain text would scramble it, so the decryption must obey the entry. All
    // three have to end with the same XMP text.
    for (const char* entry : {"", "true", "false"}) {
        SCOPED_TRACE(std::string("EncryptMetadata=") + entry);
        Rc4Fixture f;
        f.encrypt_metadata = entry;
        std::string locked = dir.file("locked.pdf");
        testkit::write_file(locked, rc4_pdf(f));
        // Checks the hand-made file with qpdf first, so that a mistake in the fixture is not taken
        // for one in decrypt_pdf.
        ASSERT_TRUE(qpdf_check_ok(locked, "user"));
        for (const char* pw : {"user", "owner"}) {
            std::string out = dir.file("open.pdf");
            auto r = decrypt_pdf(locked, pw, out);
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_NE(pdftotext(out).find("Locked text"), std::string::npos);
            Opened doc(out);
            EXPECT_EQ(stream_bytes(doc.doc->getRoot().getKey("/Metadata")), kXmp);
        }
    }
}

TEST(DecryptPdf, FailuresAndTheirMessages) {
    TempDir dir;
    std::string plain = plain_pdf(dir);
    auto qpdf_made = [&](const char* name, const char* args) {
        std::string out = dir.file(name);
        auto r = run_command(fmt::format("qpdf --allow-weak-crypto {} {} {} 2>&1", args, shell_quote(plain),
                                         shell_quote(out)));
        EXPECT_EQ(r.status, 0) << r.output;
        return out;
    };
    auto fixture = [&](const char* name, Rc4Fixture f) {
        std::string out = dir.file(name);
        testkit::write_file(out, rc4_pdf(f));
        return out;
    };
    Rc4Fixture direct;
    direct.direct_encrypt = true;
    Rc4Fixture no_id;
    no_id.with_id = false;
    Rc4Fixture no_o;
    no_o.with_o = false;
    Rc4Fixture v1r3;
    v1r3.v = 1, v1r3.key_bytes = 5;
    std::string garbage = dir.file("garbage.pdf");
    testkit::write_file(garbage, "this is not a PDF");
    struct Case {
        const char* name;
        std::string input;
        std::string password;
        LumadocError::Kind kind;
        std::string detail;
    } cases[] = {
        {"not encrypted", plain, "x", LumadocError::Kind::InvalidArgument, "This PDF is not password-protected"},
        {"AES-128", qpdf_made("aes128.pdf", "--encrypt u o 128 --use-aes=y --"), "u", LumadocError::Kind::PdfEncrypted,
         kUnsupported},
        {"AES-256", qpdf_made("aes256.pdf", "--encrypt u o 256 --"), "u", LumadocError::Kind::PdfEncrypted,
         kUnsupported},
        {"R4 RC4", qpdf_made("r4.pdf", "--encrypt u o 128 --use-aes=n --force-V4 --"), "u",
         LumadocError::Kind::PdfEncrypted, kUnsupported},
        {"direct dictionary", fixture("direct.pdf", direct), "user", LumadocError::Kind::PdfEncrypted,
         "/Encrypt in the trailer is not a reference to a dictionary"},
        {"no identifier", fixture("noid.pdf", no_id), "user", LumadocError::Kind::PdfEncrypted,
         "Failed to unlock PDF: missing the file /ID elements"},
        {"no owner entry", fixture("noo.pdf", no_o), "user", LumadocError::Kind::PdfEncrypted,
         "Failed to unlock PDF: *"},
        {"not a PDF", garbage, "x", LumadocError::Kind::PdfInvalid, ""},
        {"missing file", dir.file("missing.pdf"), "x", LumadocError::Kind::Io,
         dir.file("missing.pdf") + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decrypt_pdf(c.input, c.password, dir.file("out.pdf"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
        if (!c.detail.empty() && c.detail.back() == '*') {
            EXPECT_EQ(r.error().detail().rfind(c.detail.substr(0, c.detail.size() - 1), 0), 0u) << r.error().detail();
        } else if (!c.detail.empty()) {
            EXPECT_EQ(r.error().detail(), c.detail);
        }
    }
    for (auto& name : dir.entries()) EXPECT_NE(name.rfind("out.pdf"), 0u) << name;
    for (auto& name : dir.entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    // V 1 with R 3 is within what the handler serves.
    std::string out = dir.file("v1.pdf");
    auto r = decrypt_pdf(fixture("v1r3.pdf", v1r3), "owner", out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_NE(pdftotext(out).find("Locked text"), std::string::npos);
}
