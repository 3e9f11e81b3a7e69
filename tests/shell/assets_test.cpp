// The packing tool and the asset table: the lookup chain, MIME types, the policy on HTML.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/minisign.hpp"
#include "testkit.hpp"

using lumadoc::shell::AssetTable;
using lumadoc::shell::mime_type_for_path;
using lumadoc::testkit::TempDir;

namespace {

// Binary mode keeps each byte as stored. A file that cannot be opened gives an empty string rather
// than an error, so a missing file first shows in whatever the caller checks next.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Packs a small site with the real packing tool and reads it back.
class PackedSite : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so each one packs its own site in its own folder and
    // none sees another's changes. A failed ASSERT in here also keeps the test body from running
    // on empty strings.
    void SetUp() override {
        std::string root = dir.file("site");
        // The parent folder is made first. The last slash is where the name is cut:
        // "guide/index.html" creates root/guide, and a top-level name such as "index.html" creates
        // the root itself.
        auto put = [&](const std::string& rel, const std::string& text) {
            std::string p = root + "/" + rel;
            lumadoc::testkit::run_command("mkdir -p " + lumadoc::testkit::shell_quote(p.substr(0, p.rfind('/'))));
            lumadoc::testkit::write_file(p, text);
        };
        put("index.html", "<!doctype html><title>root</title>");
        put("about.html", "<p>about</p>");
        put("guide/index.html", "<p>guide</p>");
        put("assets/app-1a2b.js", "console.log('app')");
        put("assets/pdf.worker.min-x.mjs", std::string(200000, 'w'));  // large enough to compress
        // The length 5 is required: the fourth byte is NUL, and a string built from the bare
        // literal would end after three bytes.
        put("pdfjs-cmaps/UniGB-UCS2-H.bcmap", std::string("\xe0\x01\x02\x00\xff", 5));
        put("pdfjs-cmaps/LICENSE", "licence text");
        put("space name.txt", "spaced");
        put("empty.css", "");
        // The packer takes the site folder, then the path for the blob, then the path for the
        // index. Its exit status is checked before either output is read.
        auto r = lumadoc::testkit::run_command(std::string(LUMADOC_PACKER) + " " + lumadoc::testkit::shell_quote(root) +
                                               " " + dir.file("blob") + " " + dir.file("index"));
        ASSERT_EQ(r.status, 0) << r.output;
        blob = slurp(dir.file("blob"));
        index = slurp(dir.file("index"));
    }
    TempDir dir;
    // Both outputs are held whole in memory, so a test can cut or alter a copy without touching
    // the files.
    std::string blob, index;
};

TEST_F(PackedSite, LookupChainServesExactThenHtmlThenFolderIndexThenTheRootPage) {
    AssetTable t(index, blob);
    ASSERT_TRUE(t.valid());
    // One entry for each put() in SetUp, the empty file and the one without an extension included.
    EXPECT_EQ(t.size(), 9u);
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index", "/index.html"},            // "{}.html"
        {"/about", "/about.html"},            // "{}.html"
        {"/about.html", "/about.html"},       // exact
        {"/guide", "/guide/index.html"},      // "{}/index.html"
        {"/guide/", "/guide/index.html"},     // one trailing slash dropped first
        {"/settings", "/index.html"},         // unknown: the page
        {"/About", "/index.html"},            // case-sensitive
        {"/space%20name.txt", "/space name.txt"},  // percent-decoded
        {"/pdfjs-cmaps/UniGB-UCS2-H.bcmap", "/pdfjs-cmaps/UniGB-UCS2-H.bcmap"},
        {"/../etc/passwd", "/index.html"},    // a key, never a file-system path
    };
    // A request that yields nothing ends the test, because the next line dereferences the result.
    // A wrong path is only recorded and the loop goes on. For "/settings" none of "/settings",
    // "/settings.html" and "/settings/index.html" was packed, which leaves the root page.
    for (const auto& c : cases) {
        auto a = t.serve(c.request);
        ASSERT_TRUE(a) << c.request;
        EXPECT_EQ(a->path, c.served) << c.request;
    }
}

TEST_F(PackedSite, DecodedBytesEqualTheFilesAndHtmlIsMarked) {
    AssetTable t(index, blob);
    auto worker = t.serve("/assets/pdf.worker.min-x.mjs");
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->bytes, std::string(200000, 'w'));
    EXPECT_EQ(worker->mime_type, "text/javascript");
    EXPECT_FALSE(worker->is_html);
    // The worker file alone is 200000 bytes, so a blob under 10000 bytes is possible only if its
    // run of one letter was compressed.
    EXPECT_LT(blob.size(), 10000u) << "assets are stored compressed";
    auto map = t.serve("/pdfjs-cmaps/UniGB-UCS2-H.bcmap");
    EXPECT_EQ(map->bytes, std::string("\xe0\x01\x02\x00\xff", 5));
    // A packed file of no bytes must differ from a missing one. A missing one would also pass the
    // ASSERT, through the fallback, but would bring the root page's text instead of "".
    auto empty = t.serve("/empty.css");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bytes, "");
    // The type and the HTML mark follow the file that is served, not the request: "/nowhere" has
    // no extension, yet the answer is text/html.
    auto page = t.serve("/nowhere");
    EXPECT_TRUE(page->is_html);
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_EQ(page->bytes, "<!doctype html><title>root</title>");
}

TEST_F(PackedSite, DamagedTablesAreRefusedNotMisread) {
    // A truncated index or a corrupt stream must not serve garbage.
    EXPECT_FALSE(AssetTable(index.substr(0, index.size() / 2), blob).valid());
    EXPECT_FALSE(AssetTable("junk", blob).valid());
    std::string bad_blob = blob;
    // XOR with a non-zero value changes every byte it touches, so offsets 0, 7, 14 and so on are
    // all certain to differ and no stored stream longer than six bytes escapes.
    for (size_t i = 0; i < bad_blob.size(); i += 7) bad_blob[i] = static_cast<char>(bad_blob[i] ^ 0x5a);
    // The index is intact, so the table still counts as valid. The damage comes to light only when
    // an entry is decoded, and read() then returns nothing.
    AssetTable t(index, bad_blob);
    ASSERT_TRUE(t.valid());
    EXPECT_FALSE(t.read("/assets/pdf.worker.min-x.mjs").has_value());
}

TEST(PackTool, RefusesAFolderWithoutIndexHtml) {
    TempDir dir;
    lumadoc::testkit::write_file(dir.file("other.html"), "x");
    // Standard error is merged into the output, so the message is found whichever stream the tool
    // writes it to.
    auto r = lumadoc::testkit::run_command(std::string(LUMADOC_PACKER) + " " + dir.path() + " " + dir.file("b") + " " +
                                           dir.file("i") + " 2>&1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("index.html"), std::string::npos);
}

// Only the last dot of the last path segment counts, and case is ignored: "w.min-y.mjs" is judged
// by "mjs", "a.JSON" by "json", and the dot in "/dir.v2/readme" by nothing. An unknown or absent
// extension gives application/octet-stream.
TEST(MimeTypes, FollowThePathsExtension) {
    struct Case {
        const char* path;
        const char* mime;
    } cases[] = {
        {"/index.html", "text/html"},          {"/assets/index-DzR7.js", "text/javascript"},
        {"/assets/w.min-y.mjs", "text/javascript"}, {"/assets/index.css", "text/css"},
        {"/favicon.svg", "image/svg+xml"},     {"/app-icon.png", "image/png"},
        {"/a.JSON", "application/json"},       {"/pdfjs-cmaps/78-H.bcmap", "application/octet-stream"},
        {"/fonts/x.woff2", "font/woff2"},      {"/pdfjs-cmaps/LICENSE", "application/octet-stream"},
        {"/dir.v2/readme", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type_for_path(c.path), c.mime) << c.path;
}

TEST(EmbeddedAssets, HoldThePageAndTheBridgeIsHashedIntoThePolicy) {
    const AssetTable& t = AssetTable::embedded();
    ASSERT_TRUE(t.valid());
    ASSERT_TRUE(t.contains("/index.html"));
    auto page = t.serve("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->bytes.find("<html"), std::string::npos);

    std::string bridge = slurp(LUMADOC_BRIDGE_SOURCE);
    auto cfg = lumadoc::config::build_app_config({bridge});
    std::string hash = lumadoc::config::script_hash_source(bridge);
    EXPECT_EQ(hash.rfind("'sha256-", 0), 0u);
    // Eight characters of opening quote and prefix, 44 for a 32-byte digest in padded Base64, and
    // the closing quote: 53 in all.
    EXPECT_EQ(hash.size(), 8 + 44 + 1);
    // The semicolon in the searched text proves that the hash ends the script-src list.
    EXPECT_NE(cfg.csp.find("script-src 'self' blob: " + hash + ";"), std::string::npos) << cfg.csp;
}

TEST(ContentSecurityPolicy, HasEveryDirectiveInOrderAndNoNetworkOrigin) {
    std::string csp = lumadoc::config::content_security_policy({"'sha256-AAAA'"});
    EXPECT_EQ(csp,
              "default-src 'self'; script-src 'self' blob: 'sha256-AAAA'; worker-src 'self' blob:; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; media-src 'self' blob:; "
              "frame-src 'self' blob:; font-src 'self' data:; connect-src 'self' blob: ipc:; "
              "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
    // This one search rules out https as well, since "http" is its beginning.
    EXPECT_EQ(csp.find("http"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(Configuration, WindowAndProductRecords) {
    auto cfg = lumadoc::config::build_app_config({});
    EXPECT_EQ(cfg.product_name, "Lumadoc");
    EXPECT_EQ(cfg.version, "0.2.1");
    EXPECT_EQ(cfg.identifier, "io.lumadoc.Lumadoc");
    EXPECT_EQ(cfg.window.label, "main");
    EXPECT_EQ(cfg.window.width, 1320);
    EXPECT_EQ(cfg.window.height, 840);
    EXPECT_EQ(cfg.window.min_width, 980);
    EXPECT_EQ(cfg.window.min_height, 640);
    EXPECT_FALSE(cfg.window.visible);
    EXPECT_EQ(cfg.window.background.r, 248);
    EXPECT_EQ(cfg.window.background.g, 250);
    EXPECT_EQ(cfg.window.background.b, 252);
    // ASSERT, because the lines below index the first element.
    ASSERT_EQ(cfg.updater.endpoints.size(), 1u);
    EXPECT_EQ(cfg.updater.endpoints[0].rfind("https://", 0), 0u);
    EXPECT_NE(cfg.updater.endpoints[0].find("/downloads/lumadoc/latest.json"), std::string::npos);
    EXPECT_EQ(cfg.updater.pubkey.size(), 152u);
    EXPECT_TRUE(lumadoc::shell::parse_minisign_public_key(cfg.updater.pubkey));
}

}  // namespace
