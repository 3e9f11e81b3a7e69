// Redaction over the whole file: wherever a document keeps a copy of the data, the result either
// holds no trace of it or is not written, judged by the outside tools.
#include <gtest/gtest.h>

#include <cctype>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/redact.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;
using lumadoc::testkit::TempDir;

namespace {

constexpr const char* kMail = "john@example.com";
constexpr const char* kPhone = "13800138000";

RedactionOptions all_categories() {
    RedactionOptions o;
    o.redact_id_card = o.redact_bank_card = o.redact_phone = o.redact_email = true;
    return o;
}

std::string stream_obj(std::string_view data, std::string_view extra = "") {
    return fmt::format("<< /Length {} {} >>\nstream\n{}\nendstream", data.size(), extra, data);
}

std::string utf16_hex(std::string_view ascii) {
    std::string out = "FEFF";
    for (char c : ascii) out += fmt::format("{:04X}", c);
    return out;
}

std::string hex_of(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += fmt::format("{:02X}", c);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One page showing plain text (objects 1 to 5); `objects` are numbered from 6.
struct DocParts {
    std::string catalog, page, resources;
    std::vector<std::string> objects;
    std::string content = "BT /F1 12 Tf 72 720 Td (plain text) Tj ET";
    std::string info;  // the document information's entries
    std::string fonts;  // fonts besides /F1
};

DocParts in_catalog(std::string entries) {
    DocParts d;
    d.catalog = std::move(entries);
    return d;
}

std::string build(const DocParts& d) {
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R " + d.catalog + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R " + d.fonts + ">> " + d.resources +
            " >> /Contents 4 0 R " + d.page + " >>",
        stream_obj(d.content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    objs.insert(objs.end(), d.objects.begin(), d.objects.end());
    return testkit::build_pdf(objs, d.info.empty() ? "" : "/Info << " + d.info + " >>");
}

std::string run(const std::string& command) {
    auto r = testkit::run_command(command + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << command;
    return r.output;
}

// Every form the data can take in the uncompressed file: its text, as UTF-16BE bytes, as the
// hexadecimal digits of either, and with a URI's escapes.
void expect_no_trace(const std::string& where, std::string_view data, const std::string& text) {
    std::string utf16, hex, hex16, escaped;
    for (char c : data) {
        utf16 += std::string(1, '\0') + c;
        hex += fmt::format("{:02x}", c);
        hex16 += fmt::format("00{:02x}", c);
        escaped += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? std::string(1, c) : fmt::format("%{:02x}", c);
    }
    const std::string low = lower(text);
    for (const std::string& form : {lower(std::string(data)), lower(utf16), hex, hex16, escaped})
        EXPECT_EQ(low.find(form), std::string::npos) << where << " still holds " << data << "\n" << text;
}

// The file as every outside tool shows it: all objects and streams, the page text, the attachments.
void expect_clean_file(const std::string& path, std::string_view data, const TempDir& dir) {
    const std::string q = testkit::shell_quote(path);
    EXPECT_TRUE(testkit::qpdf_check_ok(path));
    expect_no_trace("qpdf --qdf", data, run("qpdf --qdf --object-streams=disable " + q + " -"));
    expect_no_trace("pdftotext", data, run("pdftotext -enc UTF-8 " + q + " -"));
    expect_no_trace("pdfdetach -list", data, run("pdfdetach -enc UTF-8 -list " + q));
    const std::string saved = dir.file("saved");
    run("mkdir -p " + saved + " && cd " + saved + " && pdfdetach -saveall " + q);
    expect_no_trace("the attachments", data, run("cat " + saved + "/* 2>/dev/null; true"));
}

struct PlaceCase {
    const char* name;
    DocParts doc;
    const char* data;
    uint32_t hits = 0;                 // replacements reported (an XMP packet is removed uncounted)
    std::vector<std::string> refusal;  // parts of the message; empty: the result is clean
    std::vector<std::string> keywords = {};  // besides the built-in categories
    uint32_t pages = 0;                      // pages whose content is rewritten
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class RedactPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(RedactPlaces, NoTraceLeftOrNothingWritten) {
    const PlaceCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, build(c.doc));
    ASSERT_TRUE(testkit::qpdf_check_ok(in));
    RedactionOptions options = all_categories();
    options.custom_keywords = c.keywords;
    auto r = redact_pii(in, options, out);
    if (!c.refusal.empty()) {
        ASSERT_FALSE(r) << "written although the data stays";
        EXPECT_EQ(r.error().kind(), LumadocError::Kind::InvalidArgument);
        const std::string& msg = r.error().detail();
        for (const std::string& part : c.refusal) EXPECT_NE(msg.find(part), std::string::npos) << msg;
        EXPECT_NE(msg.find("no file was written"), std::string::npos) << msg;
        // A keyword is named as the user typed it; what a rule found is never repeated.
        if (c.keywords.empty()) EXPECT_EQ(msg.find(c.data), std::string::npos) << "the message repeats the data: " << msg;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.pdf"});
        return;
    }
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->total_hits, c.hits);
    EXPECT_EQ(r->pages_affected, c.pages);
    expect_clean_file(out, c.data, dir);
    // What readers read of the page is what they read before, each match replaced.
    std::string expected = run("pdftotext -enc UTF-8 " + testkit::shell_quote(in) + " -");
    for (size_t at = expected.find(c.data); at != std::string::npos; at = expected.find(c.data, at))
        expected.replace(at, std::string_view(c.data).size(), "[REDACTED]");
    EXPECT_EQ(run("pdftotext -enc UTF-8 " + testkit::shell_quote(out) + " -"), expected);
}

const std::string kXmp = std::string("<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:creator>") + kMail +
                         "</dc:creator></x:xmpmeta><?xpacket end=\"w\"?>";
const std::string kForm = "/Type /XObject /Subtype /Form /BBox [0 0 90 20] /Resources << /Font << /F1 5 0 R >> >>";
const std::string kWidget = "/Type /Annot /Subtype /Widget /FT /Tx /Rect [72 600 300 620] /P 3 0 R ";

INSTANTIATE_TEST_SUITE_P(
    Places, RedactPlaces,
    ::testing::Values(
        PlaceCase{"BookmarkLinkAction",
                  {"/Outlines 6 0 R", "", "",
                   {"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
                    fmt::format("<< /Title (Contact) /Parent 6 0 R /A << /S /URI /URI (mailto:{}) >> >>", kMail)}},
                  kMail, 1, {}},
        PlaceCase{"PageLabelPrefix",
                  in_catalog(fmt::format("/PageLabels << /Nums [0 << /S /D /P (call {} p.) >>] >>", kPhone)), kPhone, 1, {}},
        PlaceCase{"FieldTooltipAndDefault",
                  {"/AcroForm << /Fields [6 0 R] >>", "/Annots [6 0 R]", "",
                   {fmt::format("<< {} /T (contact) /TU (Ask {}) /DV ({}) >>", kWidget, kMail, kMail)}},
                  kMail, 2, {}},
        PlaceCase{"FieldNameAndValueWithoutAppearance",
                  {"/AcroForm << /Fields [6 0 R 7 0 R] >>", "/Annots [6 0 R 7 0 R]", "",
                   {fmt::format("<< {} /T ({}) >>", kWidget, kPhone),
                    fmt::format("<< {} /T (other) /V <{}> >>", kWidget, utf16_hex(kPhone))}},
                  kPhone, 2, {}},
        PlaceCase{"StructureAltTitleExpansionActualText",
                  {"/StructTreeRoot 6 0 R /MarkInfo << /Marked true >>", "", "",
                   {"<< /Type /StructTreeRoot /K [7 0 R] >>",
                    fmt::format("<< /Type /StructElem /S /Figure /P 6 0 R /Pg 3 0 R /Alt (photo of {0}) /T ({0}) "
                                "/E ({0}) /ActualText <{1}> >>",
                                kMail, utf16_hex(kMail))}},
                  kMail, 4, {}},
        PlaceCase{"AnnotationNameAndPopupOnlyThroughPopup",
                  {"", "/Annots [6 0 R]", "",
                   {fmt::format("<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /NM ({}) /Popup 7 0 R >>", kMail),
                    fmt::format("<< /Type /Annot /Subtype /Popup /Rect [0 0 90 40] /Parent 6 0 R /Contents ({}) >>",
                                kMail)}},
                  kMail, 2, {}},
        PlaceCase{"FileSpecificationNamesAndDescription",
                  {"/Names << /EmbeddedFiles << /Names [(card) 6 0 R] >> >>", "", "",
                   {fmt::format("<< /Type /Filespec /F ({0}.txt) /UF <{1}> /Desc (for {0}) /EF << /F 7 0 R >> >>",
                                kMail, utf16_hex(std::string(kMail) + ".txt")),
                    stream_obj("nothing personal", "/Type /EmbeddedFile")}},
                  kMail, 3, {}},
        PlaceCase{"NamedDestinationKeys",
                  {"/Names << /Dests 6 0 R >> /Dests << /13800138000 [3 0 R /Fit] >>",
                   "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest (13800138000) >> "
                   "<< /Type /Annot /Subtype /Link /Rect [9 9 19 19] /Dest /13800138000 >>]",
                   "",
                   {"<< /Kids [7 0 R] >>", "<< /Limits [(13800138000) (13800138000)] /Names [(13800138000) [3 0 R /Fit]] >>"}},
                  kPhone, 4, {}},
        PlaceCase{"DocumentJavaScriptInStringAndStream",
                  {"/Names << /JavaScript << /Names [(a) 6 0 R (b) 7 0 R] >> >>", "", "",
                   {fmt::format("<< /S /JavaScript /JS (app.alert\\('{}'\\);) >>", kMail), "<< /S /JavaScript /JS 8 0 R >>",
                    stream_obj(fmt::format("var to = '{}';", kMail))}},
                  kMail, 2, {}},
        PlaceCase{"LaunchActionFileName",
                  in_catalog("/OpenAction << /S /Launch /F << /Type /Filespec /F (contacts-13800138000.pdf) >> "
                             "/Win << /F (13800138000.exe) /P (13800138000) >> >>"),
                  kPhone, 3, {}},
        PlaceCase{"PageImageAndFormXmp",
                  {"/Metadata 6 0 R", "/Metadata 6 0 R", "/XObject << /Im1 7 0 R /Fm1 8 0 R >>",
                   {stream_obj(kXmp, "/Type /Metadata /Subtype /XML"),
                    stream_obj("\xff", "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                       "/BitsPerComponent 8 /Metadata 9 0 R"),
                    stream_obj("0 0 1 1 re f", "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Metadata 10 0 R"),
                    stream_obj(kXmp, "/Type /Metadata /Subtype /XML"), stream_obj(kXmp, "/Type /Metadata /Subtype /XML")},
                   "BT /F1 12 Tf 72 720 Td (plain text) Tj ET q /Im1 Do /Fm1 Do Q"},
                  kMail, 0, {}},
        PlaceCase{"PrivateDataNobodyListed",
                  in_catalog(fmt::format("/PieceInfo << /Lmd << /Private [(owner {}) << /Who <{}> >>] >> >>", kMail,
                                         utf16_hex(kMail))),
                  kMail, 2, {}},
        // Names a program chose are renamed wherever they stand: the key every pdfTeX file puts in
        // the document information,
        PlaceCase{"KeyOfTheDocumentInformation",
                  {"", "", "", {}, "BT /F1 12 Tf 72 720 Td (plain text) Tj ET",
                   "/Producer (pdfTeX-1.40.21) /PTEX.Fullbanner (This is pdfTeX, Version 3.141592653-2.6-1.40.21)"},
                  "banner", 1, {}, {"banner"}},
        // a box's states with the value and the widget's state naming them,
        PlaceCase{"AppearanceStatesAndTheValueNamingThem",
                  {"/AcroForm << /Fields [6 0 R] >>", "/Annots [6 0 R]", "",
                   {fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [72 600 90 618] /P 3 0 R /T (mail) /V /{0} "
                                "/DV /{0} /AS /{0} /AP << /N << /{0} 7 0 R /Off 7 0 R >> /D << /{0} 7 0 R /Off 7 0 R >> >> >>",
                                kMail),
                    stream_obj("0 0 9 9 re f", kForm)}},
                  kMail, 5, {}},
        // and the structure roles and classes an author defined, with the elements using them.
        PlaceCase{"StructureRolesAndClassesWithTheirUses",
                  {"/StructTreeRoot 6 0 R /MarkInfo << /Marked true >>", "", "",
                   {"<< /Type /StructTreeRoot /K [7 0 R] /RoleMap << /Smith_20_Letter /Div /Smith_20_Body /P >> "
                    "/ClassMap << /SmithClass << /O /Layout /Placement /Block >> >> >>",
                    "<< /Type /StructElem /S /Smith_20_Letter /P 6 0 R /K [8 0 R] /C [/SmithClass 0] >>",
                    "<< /S /Smith_20_Body /P 7 0 R /Pg 3 0 R /K 0 /C /SmithClass >>"}},
                  "smith", 7, {}, {"Smith"}},
        // The bytes of an attachment cannot be rewritten safely.
        PlaceCase{"AttachmentBytes",
                  {"/Names << /EmbeddedFiles << /Names [(notes) 6 0 R] >> >>", "", "",
                   {"<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 7 0 R >> >>",
                    stream_obj(fmt::format("write to {}\n", kMail), "/Type /EmbeddedFile")}},
                  kMail, 0, {"1 match(es)", "in the attachment \"notes.txt\""}},
        // A stream of a kind nobody listed: the check of the whole file still finds it, and says what
        // it is.
        PlaceCase{"UnknownStream",
                  {"/Lmd 6 0 R", "", "", {stream_obj(fmt::format("owner {}", kPhone))}},
                  kPhone, 0, {"1 match(es)", "elsewhere in the document (an unused stream)"}},
        PlaceCase{"FormNoPageDraws",
                  {"/Lmd 6 0 R", "", "", {stream_obj(fmt::format("BT /F1 9 Tf 2 5 Td ({}) Tj ET", kPhone), kForm)}},
                  kPhone, 0, {"1 match(es)", "elsewhere in the document (a form XObject not drawn on any page)"}},
        // A resource name is used by the page's content: renaming it is not safe.
        PlaceCase{"ResourceName",
                  {"", "", "/XObject << /13800138000 6 0 R >>",
                   {stream_obj("0 0 1 1 re f", "/Type /XObject /Subtype /Form /BBox [0 0 1 1]")},
                   "BT /F1 12 Tf 72 720 Td (plain text) Tj ET /13800138000 Do"},
                  kPhone, 0, {"1 match(es)", "on page(s) 1, in a resource name the content draws by"}},
        // Two keys that would both read "[REDACTED]": links to one would lead to the other.
        PlaceCase{"NamedDestinationsThatWouldClash",
                  in_catalog("/Names << /Dests << /Names [(a@b.com) [3 0 R /Fit] (c@d.com) [3 0 R /FitH 10]] >> >>"),
                  "a@b.com", 0, {"names in named destinations would become equal once redacted by the email address rule"}},
        // Two keys of one dictionary that would become one.
        PlaceCase{"InformationKeysThatWouldClash",
                  {"", "", "", {}, "BT /F1 12 Tf 72 720 Td (plain text) Tj ET", "/Mail.a@b.com (1) /Mail.c@d.com (2)"},
                  "a@b.com", 0, {"names in the document information would become equal once redacted by the email address rule"}},
        // Sibling fields named after the data would become one field.
        PlaceCase{"FieldNamesThatWouldClash",
                  {"/AcroForm << /Fields [6 0 R 7 0 R] >>", "/Annots [6 0 R 7 0 R]", "",
                   {"<< " + kWidget + "/T (a@b.com) >>", "<< " + kWidget + "/T (c@d.com) >>"}},
                  "a@b.com", 0, {"names in form fields would become equal"}},
        // A field's value is rewritten, its appearance is not re-drawn: the page still shows it.
        PlaceCase{"FieldValueWithAppearance",
                  {"/AcroForm << /Fields [6 0 R] >>", "/Annots [6 0 R]", "",
                   {fmt::format("<< {} /T (mail) /V ({}) /AP << /N 7 0 R >> >>", kWidget, kMail),
                    stream_obj(fmt::format("BT /F1 12 Tf 2 5 Td ({}) Tj ET", kMail),
                               "/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 5 0 R >> >>")}},
                  kMail, 0, {"1 match(es)", "on page(s) 1, in a form field's appearance"}},
        // Appearances no reader draws now (a hidden note, a box's other state) still hold the text.
        PlaceCase{"AppearancesNotDrawn",
                  {"", "/Annots [6 0 R 7 0 R]", "",
                   {"<< /Type /Annot /Subtype /FreeText /Rect [0 0 90 20] /F 2 /DA (/F1 9 Tf) /AP << /N 8 0 R >> >>",
                    "<< /Type /Annot /Subtype /Square /Rect [0 0 90 20] /AS /On /AP << /N << /On 9 0 R /Off 10 0 R >> >> >>",
                    stream_obj(fmt::format("BT /F1 9 Tf 2 5 Td [(call ) 120 ({})] TJ ET", kPhone), kForm),
                    stream_obj("0 0 90 20 re S", kForm),
                    stream_obj(fmt::format("/Tx BMC BT /F1 9 Tf 2 5 Td <{}> Tj ET EMC", hex_of(kPhone)), kForm)}},
                  kPhone, 0, {"2 match(es)", "on page(s) 1, in an annotation's appearance"}},
        // Marked content's property lists written into the page's content, as pdfTeX's accsupp
        // writes them: a figure's /Alt and /E, strings nested in them, a point's /Alt, and the
        // ActualText readers read in place of the text drawn.
        PlaceCase{"PropertyListsInPageContent",
                  {"", "", "", {},
                   fmt::format("/Figure <</Alt (photo of {0}) /E <{1}> /Extra << /Lang (en) /Notes [(call {0})] >> >> BDC "
                               "0 0 9 9 re f EMC BT /F1 12 Tf 72 720 Td /Span<</ActualText<{1}>>>BDC ({0}) Tj EMC ET "
                               "/Pin <</Alt (mail {0})>> DP",
                               kMail, utf16_hex(kMail))},
                  kMail, 5, {}, {}, 1},
        // Named property lists are resources of the page.
        PlaceCase{"NamedPropertyLists",
                  {"", "", fmt::format("/Properties << /MC0 << /Alt (photo of {0}) /ActualText <{1}> >> >>", kMail,
                                       utf16_hex(kMail)),
                   {}, "BT /F1 12 Tf 72 720 Td /Span /MC0 BDC (plain text) Tj EMC ET"},
                  kMail, 2, {}},
        // A link's target is read as the text it leads to: its escapes decoded. A page's link loses
        // its action (uncounted); a bookmark's is rewritten and keeps the rest of its URI.
        PlaceCase{"PercentEncodedMailto",
                  {"/Outlines 6 0 R",
                   "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (mailto:john%40example.com) >> >>]",
                   "",
                   {"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
                    "<< /Title (Contact) /Parent 6 0 R /A << /S /URI /URI (mailto:john%40example.com?subject=Hi%20there) >> >>"}},
                  kMail, 1, {}},
        // Readers read an ActualText in place of the glyph it stands for; with the text around it
        // it makes an address that no string holds.
        PlaceCase{"ActualTextMakingAMatchWithTheTextAround",
                  {"", "", "", {}, "BT /F1 12 Tf 72 720 Td (john) Tj /Span <</ActualText (@)>> BDC (\\001) Tj EMC (example.com) Tj ET"},
                  kMail, 0, {"1 match(es) of the email address rule would remain on page(s) 1, in ActualText"}},
        // Readers order the pieces of a line by where they stand; the rewrite reads them as drawn.
        PlaceCase{"KeywordDrawnInPiecesOutOfOrder",
                  {"", "", "", {}, "BT /F1 12 Tf 84.672 720 Td (cret) Tj ET BT /F1 12 Tf 72 720 Td (se) Tj ET"},
                  "secret", 0, {"1 match(es) of the keyword \"secret\"", "on page(s) 1, in text drawn in pieces"}, {"secret"}},
        // What a page draws through a Type 3 font's glyphs or a pattern is not its text.
        PlaceCase{"TextInsideAType3Glyph",
                  {"", "", "",
                   {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 0 "
                    "/LastChar 0 /Widths [500] /Encoding << /Differences [0 /g0] >> /CharProcs << /g0 7 0 R >> "
                    "/Resources << /Font << /F1 5 0 R >> >> >>",
                    stream_obj(fmt::format("500 0 d0 BT /F1 300 Tf ({}) Tj ET", kPhone))},
                   "BT /F1 12 Tf 72 720 Td (plain text) Tj /T3 12 Tf (\\000) Tj ET", "", "/T3 6 0 R"},
                  kPhone, 0, {"1 match(es) of the mobile phone rule", "on page(s) 1, in the glyphs of a Type 3 font"}},
        PlaceCase{"TextInsideAPattern",
                  {"", "", "/Pattern << /P1 6 0 R >>",
                   {stream_obj(fmt::format("BT /F1 4 Tf 0 1 Td ({}) Tj ET", kPhone),
                               "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 8] /XStep 40 /YStep 8 "
                               "/Resources << /Font << /F1 5 0 R >> >>")},
                   "BT /F1 12 Tf 72 720 Td (plain text) Tj ET /Pattern cs /P1 scn 0 0 200 200 re f"},
                  kPhone, 0, {"1 match(es) of the mobile phone rule", "on page(s) 1, in a pattern"}},
        // Each rule with its own place and reason; a form drawing the number in two strings is
        // still where the page shows it.
        PlaceCase{"TwoRulesInTwoPlaces",
                  {"/Names << /EmbeddedFiles << /Names [(notes) 6 0 R] >> >>", "", "/XObject << /Fm1 8 0 R >>",
                   {"<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 7 0 R >> >>",
                    stream_obj(fmt::format("write to {}\n", kMail), "/Type /EmbeddedFile"),
                    stream_obj("BT /F1 9 Tf 2 5 Td [(call 1380) -20 (0138000)] TJ ET", kForm)},
                   "BT /F1 12 Tf 72 720 Td (plain text) Tj ET /Fm1 Do"},
                  kMail, 0, {"2 match(es) would remain: ", "1 of the mobile phone rule on page(s) 1, in a form XObject",
                             "1 of the email address rule in the attachment \"notes.txt\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The page a destination leads to: its page number, from 1.
int page_number(QPDF& q, QPDFObjectHandle dest) {
    if (dest.isDictionary()) dest = dest.getKey("/D");
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (dest.isArray() && dest.getArrayItem(0).getObjGen() == pages[i].getObjectHandle().getObjGen()) return int(i + 1);
    return 0;
}

// Destinations named after the data are renamed wherever they are used, and the tree stays
// searchable although the new names sort elsewhere.
TEST(RedactPlaces, LinksStillLeadToTheirPages) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> ";
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 8 0 R >> /Dests << /zz.13900139000 [6 0 R /Fit] >> "
        "/Outlines 11 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 3 >>",
        page + "/Contents 4 0 R /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest (mail.john@example.com) >> "
               "<< /Type /Annot /Subtype /Link /Rect [9 9 19 19] /A << /S /GoTo /D (aa.first) >> >> "
               "<< /Type /Annot /Subtype /Link /Rect [19 19 29 29] /Dest /zz.13900139000 >>] >>",
        stream_obj("BT /F1 12 Tf 72 720 Td (contents) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        page + "/Contents 4 0 R >>",
        page + "/Contents 4 0 R >>",
        "<< /Kids [9 0 R 10 0 R] >>",
        "<< /Limits [(aa.first) (aa.first)] /Names [(aa.first) [6 0 R /Fit]] >>",
        "<< /Limits [(mail.john@example.com) (zz.last)] /Names [(mail.john@example.com) << /D [7 0 R /Fit] >> "
        "(zz.last) [3 0 R /Fit]] >>",
        "<< /Type /Outlines /First 12 0 R /Last 12 0 R /Count 1 >>",
        "<< /Title (Mail) /Parent 11 0 R /A << /S /GoTo /D (mail.john@example.com) >> >>",
    };
    testkit::write_file(in, testkit::build_pdf(objs));
    auto r = redact_pii(in, all_categories(), out);
    ASSERT_TRUE(r) << r.error().display();
    // The tree key, the link and the bookmark naming it; the /Dests key and the link naming it.
    EXPECT_EQ(r->total_hits, 5u);
    EXPECT_TRUE(testkit::qpdf_check_ok(out));
    expect_clean_file(out, "john@example.com", dir);
    expect_clean_file(out, "13900139000", dir);

    // poppler looks each name up in the rebuilt tree.
    const std::string dests = run("pdfinfo -dests " + testkit::shell_quote(out));
    for (const char* line : {"\"[REDACTED]\"", "\"aa.first\"", "\"zz.last\""})
        EXPECT_NE(dests.find(line), std::string::npos) << line << "\n" << dests;

    QPDF q;
    q.processFile(out.c_str());
    QPDFNameTreeObjectHelper tree(q.getRoot().getKey("/Names").getKey("/Dests"), q);
    auto annots = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Annots");
    auto by_string = [&](QPDFObjectHandle name) {
        QPDFObjectHandle found;
        return tree.findObject(name.getUTF8Value(), found) ? page_number(q, found) : 0;
    };
    EXPECT_EQ(by_string(annots.getArrayItem(0).getKey("/Dest")), 3);
    EXPECT_EQ(by_string(annots.getArrayItem(1).getKey("/A").getKey("/D")), 2);
    QPDFObjectHandle bookmark = q.getRoot().getKey("/Outlines").getKey("/First");
    EXPECT_EQ(by_string(bookmark.getKey("/A").getKey("/D")), 3);
    QPDFObjectHandle by_name = annots.getArrayItem(2).getKey("/Dest");
    EXPECT_EQ(page_number(q, q.getRoot().getKey("/Dests").getKey(by_name.getName())), 2);
}

// A TeX-made manual's links as pdfTeX writes them: a name tree in two leaves with their limits, go-to
// actions and destinations by string on every page, an old-style destination by name, a bookmark.
// Redacting a word the names hold on some pages renames the keys everywhere; every link on every
// page must still lead where it led, and a page left out keeps all else as it was.
TEST(RedactPlaces, LinksOnPagesLeftOutFollowTheRenamedDestinations) {
    constexpr int kPages = 8;
    auto page_ref = [](int p) { return fmt::format("{} 0 R", 7 + p); };  // pages are objects 8 to 15
    std::string pages_leaf, sections_leaf, kids;
    for (int p = 1; p <= kPages; ++p) {
        pages_leaf += fmt::format("(page.{}) [{} /Fit] ", p, page_ref(p));
        sections_leaf += fmt::format("(section.{}) << /D [{} /XYZ 72 720 null] >> ", p, page_ref(p));
        kids += page_ref(p) + " ";
    }
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 3 0 R >> /Dests << /section.old [" + page_ref(2) +
            " /Fit] >> /Outlines 16 0 R >>",
        fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages),
        "<< /Kids [4 0 R 5 0 R] >>",
        fmt::format("<< /Limits [(Doc-Start) (page.{})] /Names [(Doc-Start) [{} /Fit] {}] >>", kPages, page_ref(1),
                    pages_leaf),
        fmt::format("<< /Limits [(section.1) (section.{})] /Names [{}] >>", kPages, sections_leaf),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        stream_obj("BT /F1 12 Tf 72 720 Td (Section one) Tj ET"),
    };
    for (int p = 1; p <= kPages; ++p) {
        const int to = p % kPages + 1;
        std::string annots = fmt::format(
            "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D (section.{}) >> >> "
            "<< /Type /Annot /Subtype /Link /Rect [9 0 19 9] /Dest (section.{}) >> "
            "<< /Type /Annot /Subtype /Link /Rect [19 0 29 9] /Dest (page.{}) >> "
            "<< /Type /Annot /Subtype /Link /Rect [29 0 39 9] /Dest /section.old >> "
            "<< /Type /Annot /Subtype /Text /Rect [39 0 49 9] /Contents (see section {}) >> "
            "<< /Type /Annot /Subtype /Link /Rect [49 0 59 9] /A << /S /GoToR /F (other.pdf) /D (section.{}) >> >>",
            to, p, to, to, to);
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 6 0 R >> >> "
                       "/Contents 7 0 R /Annots [" + annots + "] >>");
    }
    objs.push_back("<< /Type /Outlines /First 17 0 R /Last 17 0 R /Count 1 >>");
    objs.push_back("<< /Title (Section five) /Parent 16 0 R /Dest (section.5) >>");

    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    testkit::write_file(in, testkit::build_pdf(objs));
    ASSERT_TRUE(testkit::qpdf_check_ok(in));
    RedactionOptions o;
    o.custom_keywords = {"section"};
    o.page_range = "2-3,6";
    auto r = redact_pii(in, o, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(testkit::qpdf_check_ok(out));

    // Where each link of each page leads, by the names it holds: 0 when the name is not found.
    struct Annot {
        std::string contents, remote;
        int leads_to = -1;  // -1: not a link by name
    };
    auto read = [&](const std::string& path) {
        QPDF q;
        q.processFile(path.c_str());
        QPDFNameTreeObjectHelper tree(q.getRoot().getKey("/Names").getKey("/Dests"), q);
        QPDFObjectHandle dests = q.getRoot().getKey("/Dests");
        auto lookup = [&](QPDFObjectHandle name) {
            QPDFObjectHandle found;
            if (name.isName()) return dests.hasKey(name.getName()) ? page_number(q, dests.getKey(name.getName())) : 0;
            return tree.findObject(name.getUTF8Value(), found) ? page_number(q, found) : 0;
        };
        std::vector<Annot> all;
        for (auto& page : QPDFPageDocumentHelper(q).getAllPages())
            for (QPDFObjectHandle a : page.getObjectHandle().getKey("/Annots").aitems()) {
                Annot one;
                QPDFObjectHandle action = a.getKey("/A");
                if (a.hasKey("/Dest")) one.leads_to = lookup(a.getKey("/Dest"));
                else if (action.getKey("/S").isNameAndEquals("/GoTo")) one.leads_to = lookup(action.getKey("/D"));
                else if (action.isDictionary()) one.remote = action.getKey("/D").getUTF8Value();
                if (a.getKey("/Contents").isString()) one.contents = a.getKey("/Contents").getUTF8Value();
                all.push_back(one);
            }
        QPDFObjectHandle bookmark = q.getRoot().getKey("/Outlines").getKey("/First");
        all.push_back({bookmark.getKey("/Title").getUTF8Value(), {}, lookup(bookmark.getKey("/Dest"))});
        return all;
    };
    const std::vector<Annot> before = read(in), after = read(out);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const int page = int(i / 6) + 1;  // six annotations a page, then the bookmark
        const bool left_out = page != 2 && page != 3 && page != 6 && page <= kPages;
        if (before[i].leads_to >= 0) {
            ASSERT_GT(before[i].leads_to, 0);
            EXPECT_EQ(after[i].leads_to, before[i].leads_to) << "link " << i % 6 << " on page " << page;
        }
        // Another file's destination and a note's text are not this file's references: as they were
        // where the page is left out, redacted where it is chosen.
        if (left_out) {
            EXPECT_EQ(after[i].contents, before[i].contents) << "page " << page;
            EXPECT_EQ(after[i].remote, before[i].remote) << "page " << page;
        } else {
            EXPECT_EQ(lower(after[i].contents + after[i].remote).find("section"), std::string::npos) << "page " << page;
        }
    }
    const std::string dests = run("pdfinfo -dests " + testkit::shell_quote(out));
    EXPECT_EQ(lower(dests).find("section"), std::string::npos) << dests;
}

}  // namespace

namespace {

// Words the file format itself uses (names, font identification, character maps, colour
// profiles, functions) are not the author's data: a keyword that happens to occur in them
// neither refuses the document nor changes what its fonts and colours mean.
TEST(RedactPlaces, KeywordsInTheFormatsOwnWordsAreNotData) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def 1 begincodespacerange <0000> "
        "<FFFF> endcodespacerange endcmap CMapName currentdict /CMap defineresource pop end end";
    std::vector<std::string> objs{
        "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot << /Type /StructTreeRoot "
        "/RoleMap << /Document /Document /Figure /Figure >> /K << /S /Document /P 1 0 R >> >> "
        "/PageLabels << /Nums [0 << /S /D /P (x-) >>] >> /AcroForm << /Fields [12 0 R] >> /OutputIntents [<< /Type /OutputIntent "
        "/S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) /DestOutputProfile 9 0 R >>] >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> "
        "/ColorSpace << /CS1 [/ICCBased 9 0 R] >> /Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceGray "
        "/Coords [0 0 1 0] /Function 10 0 R >> >> /XObject << /Fm1 11 0 R >> >> /Contents 4 0 R /Annots [12 0 R] >>",
        stream_obj("BT /F1 12 Tf 72 720 Td (plain text) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [7 0 R] "
        "/ToUnicode 8 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (GB1) /Supplement 2 >> /FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light "
        "/Flags 6 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >> >>",
        stream_obj(cmap),
        stream_obj("Adobe Gray profile, Copyright Mark Song", "/N 1 /Alternate /DeviceGray"),
        stream_obj("{ dup mul } Adobe", "/FunctionType 4 /Domain [0 1] /Range [0 1]"),
        // Samples of an inline image are pixels, whatever digits they happen to spell.
        stream_obj(fmt::format("q 13 0 0 1 0 0 cm BI /W 13 /H 1 /CS /G /BPC 8 ID ({}) EI Q", kPhone),
                   "/Type /XObject /Subtype /Form /BBox [0 0 13 1]"),
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [0 0 9 9] /P 3 0 R /V /Off /AS /Off "
        "/AP << /N << /Yes 11 0 R /Off 11 0 R >> >> >>",
    };
    testkit::write_file(in, testkit::build_pdf(objs, "/Info << /Author (someone) /Producer (a tool) >>"));
    RedactionOptions o = all_categories();
    o.custom_keywords = {"Adobe", "Mark", "Song", "Gray", "Font", "Identity", "Author", "Off", "Document", "Figure", "D"};
    auto r = redact_pii(in, o, out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->total_hits, 0u);
    EXPECT_TRUE(testkit::qpdf_check_ok(out));
    const std::string qdf = run("qpdf --qdf --object-streams=disable " + testkit::shell_quote(out) + " -");
    EXPECT_NE(qdf.find("/Registry (Adobe)"), std::string::npos) << "the font's character collection was changed";
    EXPECT_NE(qdf.find("/Ordering (GB1)"), std::string::npos);
    EXPECT_NE(qdf.find("/Document /Document"), std::string::npos) << "a standard structure type was renamed";
    EXPECT_NE(qdf.find("/S /D"), std::string::npos) << "a page label's numbering style was renamed";
}

}  // namespace

namespace {

// What a URI reads with its escapes decoded.
std::string unescaped(const std::string& uri) {
    std::string out;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            out.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

// A rewritten URI stays one: only characters a URI may hold, the replacement escaped, and what no
// rule matched kept as it was written.
TEST(RedactPlaces, RewrittenUrisStayValid) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    const std::vector<std::string> uris{"mailto:john%40example.com?subject=Hi%20there",
                                        "https://example.org/people/13800138000?q=a%2Bb",
                                        "mailto:%6A%6F%68%6E@example.com"};
    DocParts d = in_catalog("/Outlines 6 0 R");
    d.objects.push_back(fmt::format("<< /Type /Outlines /First 7 0 R /Last {} 0 R /Count {} >>", 6 + uris.size(), uris.size()));
    for (size_t i = 0; i < uris.size(); ++i)
        d.objects.push_back(fmt::format("<< /Title (link) /Parent 6 0 R {} {} /A << /S /URI /URI ({}) >> >>",
                                        i ? fmt::format("/Prev {} 0 R", 6 + i) : "",
                                        i + 1 < uris.size() ? fmt::format("/Next {} 0 R", 8 + i) : "", uris[i]));
    testkit::write_file(in, build(d));
    ASSERT_TRUE(testkit::qpdf_check_ok(in));
    auto r = redact_pii(in, all_categories(), out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->total_hits, 3u);
    EXPECT_TRUE(testkit::qpdf_check_ok(out));

    QPDF q;
    q.processFile(out.c_str());
    std::vector<std::string> after;
    for (QPDFObjectHandle item = q.getRoot().getKey("/Outlines").getKey("/First"); item.isDictionary();
         item = item.getKey("/Next"))
        after.push_back(item.getKey("/A").getKey("/URI").getStringValue());
    const std::vector<std::string> expected{"mailto:[REDACTED]?subject=Hi there", "https://example.org/people/[REDACTED]?q=a+b",
                                            "mailto:[REDACTED]"};
    ASSERT_EQ(after.size(), expected.size());
    const std::string uri_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#@!$&'()*+,;=%";
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].find_first_not_of(uri_chars), std::string::npos) << after[i];
        EXPECT_EQ(unescaped(after[i]), expected[i]) << after[i];
    }
    // The rest keeps its escapes.
    EXPECT_NE(after[0].find("?subject=Hi%20there"), std::string::npos) << after[0];
    EXPECT_NE(after[1].find("?q=a%2Bb"), std::string::npos) << after[1];
}

}  // namespace
