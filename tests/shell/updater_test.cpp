// The updater fails closed: signatures made by Debian's minisign with a throw-away key, manifest
// rules (newer version, HTTPS, signed), and the replacement of the executable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "security/atomic_io.hpp"
#include "shell/minisign.hpp"
#include "shell/updater.hpp"
#include "testkit.hpp"

using namespace lumadoc::shell;
using lumadoc::testkit::run_command;
using lumadoc::testkit::shell_quote;
using lumadoc::testkit::TempDir;

namespace {

// Turns each three bytes into four characters, then pads the rest: one leftover byte gives two
// characters and "==", two give three and "=". For "Ma", v is 0x4D6100, its six-bit groups are 19,
// 22 and 4, and the result is "TWE=". Empty input gives an empty string.
std::string b64(const std::string& s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round for strings shorter than two
    // bytes. The loop leaves i on the first leftover byte, which the two branches below rely on.
    for (; i + 2 < s.size(); i += 3) {
        // The uint8_t casts matter where char is signed: a byte of 0x80 or more would otherwise
        // sign-extend, and v >> 18 would index past the 64-character table.
        uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (i + 1 == s.size()) {
        uint32_t v = uint8_t(s[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
        uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// A key pair made for this test only, and a helper to sign with it.
class Signed : public ::testing::Test {
protected:
    // Runs before each test with a fresh directory, so keys are never shared between tests. A skip
    // or a failed assertion here also keeps the test body from running, so the bodies can rely on
    // both public keys being loaded.
    void SetUp() override {
        if (run_command("command -v minisign >/dev/null").status != 0) GTEST_SKIP() << "minisign is not installed";
        ASSERT_EQ(run_command(keygen(dir.file("k"))).status, 0);
        ASSERT_EQ(run_command(keygen(dir.file("other"))).status, 0);
        pub = lumadoc::testkit::read_file(dir.file("k.pub"));
        other_pub = lumadoc::testkit::read_file(dir.file("other.pub"));
    }
    // -W makes a key without a password, so neither key generation nor later signing stops at a
    // prompt.
    static std::string keygen(const std::string& base) {
        return "minisign -G -W -f -p " + shell_quote(base + ".pub") + " -s " + shell_quote(base + ".key") +
               " >/dev/null 2>&1";
    }
    // Signs data with the test key; legacy selects the unhashed "Ed" form.
    std::string sign(const std::string& data, bool legacy = false, const std::string& key = "k") {
        // A new file name for each call keeps a second signature in the same test from overwriting
        // the first payload and its .minisig file.
        std::string f = dir.file("payload" + std::to_string(counter++));
        lumadoc::testkit::write_file(f, data);
        auto r = run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(dir.file(key + ".key")) +
                             " -t " + shell_quote("lumadoc 0.2.2") + " -m " + shell_quote(f) + " 2>&1");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a string.
        EXPECT_EQ(r.status, 0) << r.output;
        return lumadoc::testkit::read_file(f + ".minisig");
    }
    TempDir dir;
    std::string pub, other_pub;
    int counter = 0;
};

TEST_F(Signed, MinisignSignaturesVerifyInBothFormsAndAsBase64) {
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
    // of ELF would become part of the escape.
    std::string data = "\x7f" "ELF package bytes";
    auto key = parse_minisign_public_key(pub);
    ASSERT_TRUE(key);
    ASSERT_TRUE(parse_minisign_public_key(b64(pub)));  // as the configuration carries it
    std::string why;
    EXPECT_TRUE(minisign_verify(*key, sign(data), data, &why)) << why;
    EXPECT_TRUE(minisign_verify(*key, sign(data, /*legacy=*/true), data, &why)) << why;
    EXPECT_TRUE(minisign_verify(*key, b64(sign(data)), data, &why)) << why;  // as a manifest carries it
    // The result is a message, and an empty one means the package was accepted.
    EXPECT_EQ(verify_update_package(b64(pub), b64(sign(data)), data), "");
}

TEST_F(Signed, AnyChangeOrAnotherKeyIsRefused) {
    std::string data = "release 0.2.2";
    std::string sig = sign(data);
    auto key = parse_minisign_public_key(pub);
    auto other = parse_minisign_public_key(other_pub);
    ASSERT_TRUE(key && other);
    std::string why;

    // Each check spoils one thing and, where the reason is distinct, looks for its text, so that a
    // refusal for another cause does not pass unnoticed.
    EXPECT_FALSE(minisign_verify(*key, sig, data + "!", &why));
    EXPECT_NE(why.find("does not match"), std::string::npos) << why;
    EXPECT_FALSE(minisign_verify(*key, sign(data, true), "release 0.2.3", &why));
    EXPECT_FALSE(minisign_verify(*other, sig, data, &why));
    EXPECT_NE(why.find("different key"), std::string::npos) << why;
    // Signed by the other key but claiming our key id: the signature itself fails.
    std::string forged = sign(data, false, "other");
    {
        // The second line of a minisign file is base64 of two algorithm bytes, eight key id bytes
        // and then the signature or key. lines_at is the start of that line in the signature file.
        auto lines_at = forged.find('\n') + 1;
        auto raw = base64_decode(forged.substr(lines_at, forged.find('\n', lines_at) - lines_at));
        // A public key holds 2 + 8 + 32 = 42 bytes, which is exactly 56 base64 characters without
        // padding.
        auto ours = base64_decode(pub.substr(pub.find('\n') + 1, 56));
        ASSERT_TRUE(raw && ours);
        std::string patched = *raw;
        // Only bytes 2 to 9 change, so the key id now matches ours while the signature bytes are
        // still the other key's.
        patched.replace(2, 8, ours->substr(2, 8));
        forged.replace(lines_at, forged.find('\n', lines_at) - lines_at, b64(patched));
    }
    EXPECT_FALSE(minisign_verify(*key, forged, data, &why));
    // The trusted comment is covered by the global signature.
    std::string altered = sig;
    // Both texts are 13 characters long. The signature over the data stays valid, so the refusal
    // has to come from the check on the comment.
    altered.replace(altered.find("lumadoc 0.2.2"), 13, "lumadoc 9.9.9");
    EXPECT_FALSE(minisign_verify(*key, altered, data, &why));
    EXPECT_NE(why.find("trusted comment"), std::string::npos) << why;
    // Junk and empty inputs.
    EXPECT_FALSE(minisign_verify(*key, "", data, &why));
    // The four-line layout is right, but "AAAA" decodes to three bytes, too short for a signature.
    EXPECT_FALSE(minisign_verify(*key, "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n", data, &why));
    EXPECT_FALSE(parse_minisign_public_key("not a key"));
    EXPECT_NE(verify_update_package("", b64(sig), data), "");  // no key: refused
}

TEST(Versions, CompareAsSemanticVersions) {
    // want is the sign of comparing a with b. The rows cover numeric order (0.10.0 above 0.9.9,
    // beta.10 above beta.2), a leading v, a pre-release below its release, and build data that
    // does not count.
    struct Case {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"0.2.2", "0.2.1", 1},  {"0.2.1", "0.2.1", 0},        {"0.10.0", "0.9.9", 1},
        {"v0.3.0", "0.2.1", 1}, {"1.0.0-beta", "1.0.0", -1},  {"1.0.0-beta.2", "1.0.0-beta.10", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0+build.5", "1.0.0", 0}, {"0.2.0", "0.2.1", -1},
    };
    for (const auto& c : cases) {
        auto r = compare_versions(c.a, c.b);
        ASSERT_TRUE(r) << c.a << " " << c.b;
        // Reduces the result to -1, 0 or 1, so the test depends on its sign and not its size.
        EXPECT_EQ((*r > 0) - (*r < 0), c.want) << c.a << " vs " << c.b;
    }
    // In turn: empty, too few parts, too many, a leading zero, letters, and a dash with no
    // pre-release after it. Each must give no result instead of a default order.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "a.b.c", "1.2.3-"})
        EXPECT_FALSE(compare_versions(bad, "0.2.1")) << bad;
}

TEST(Manifest, OnlyANewerSignedHttpsPackageIsOffered) {
    std::string plat = platform_key();
    // The package is listed under this machine's own platform key, so the lookup succeeds wherever
    // the test runs.
    auto manifest = [&](const std::string& version, const std::string& url, const std::string& sig) {
        nlohmann::json j = {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T00:00:00Z"},
                            {"platforms", {{plat, {{"url", url}, {"signature", sig}}}}}};
        return j.dump();
    };
    // No key is passed in and the signature is a dummy, so this step only needs one to be present;
    // verification takes place once the package data is at hand.
    auto ok = evaluate_manifest(manifest("0.2.2", "https://downloads.lumadoc.io/lumadoc-0.2.2", "c2ln"), "0.2.1");
    ASSERT_TRUE(ok.error.empty()) << ok.error;
    ASSERT_TRUE(ok.update);
    EXPECT_EQ(ok.update->version, "0.2.2");
    EXPECT_EQ(ok.update->notes, "Fixes");
    EXPECT_EQ(ok.update->url, "https://downloads.lumadoc.io/lumadoc-0.2.2");

    // There are three outcomes: an update, an error, or neither. An equal or older version is the
    // last kind, so both flags are false.
    struct Case {
        std::string text;
        bool offered;
        bool refused;
    } cases[] = {
        {manifest("0.2.1", "https://x.example/p", "c2ln"), false, false},  // same version: nothing
        {manifest("0.1.9", "https://x.example/p", "c2ln"), false, false},  // older: nothing
        {manifest("0.2.2", "http://x.example/p", "c2ln"), false, true},    // not HTTPS
        {manifest("0.2.2", "https:///p", "c2ln"), false, true},
        {manifest("0.2.2", "https://x.example/p", ""), false, true},       // unsigned
        {manifest("latest", "https://x.example/p", "c2ln"), false, true},  // not a version
        {R"({"version":"0.2.2","platforms":{"other-arch":{"url":"https://x/p","signature":"s"}}})", false, true},
        {R"({"version":"0.2.2","url":"https://x.example/p","signature":"c2ln"})", true, false},  // flat form
        {"not json", false, true},
    };
    for (const auto& c : cases) {
        auto r = evaluate_manifest(c.text, "0.2.1");
        EXPECT_EQ(r.update.has_value(), c.offered) << c.text;
        EXPECT_EQ(!r.error.empty(), c.refused) << c.text;
    }
}

TEST(Updater, RefusesWithoutKeyOrOverPlainHttpBeforeAnyNetwork) {
    lumadoc::config::UpdaterConfig cfg;
    cfg.endpoints = {"https://downloads.lumadoc.io/downloads/lumadoc/latest.json"};
    EXPECT_NE(check_for_update(cfg, "0.2.1", 1000).error, "");  // no key
    // With a key set, the missing-key refusal no longer applies and the plain HTTP endpoint is
    // what gets reported.
    cfg.pubkey = "dW50cnVzdGVk";
    cfg.endpoints = {"http://127.0.0.1:9/latest.json"};
    auto r = check_for_update(cfg, "0.2.1", 1000);
    EXPECT_FALSE(r.update);
    EXPECT_NE(r.error.find("HTTPS"), std::string::npos) << r.error;

    UpdateInfo u;
    u.version = "0.2.2";
    u.current_version = "0.2.1";
    // The version is newer here, so only the scheme is wrong; below, the URL is HTTPS and the
    // version equals the current one, so only the version is.
    u.url = "http://downloads.lumadoc.io/p";
    EXPECT_NE(download_and_install(cfg, u, {}).find("HTTPS"), std::string::npos);
    u.url = "https://downloads.lumadoc.io/p";
    u.version = "0.2.1";
    EXPECT_NE(download_and_install(cfg, u, {}).find("not newer"), std::string::npos);
}

TEST(Install, ReplacesAWritableExecutableAndRefusesOtherFiles) {
    TempDir dir;
    std::string exe = dir.file("lumadoc");
    lumadoc::testkit::write_file(exe, "\x7f" "ELF old");
    chmod(exe.c_str(), 0755);
    // Content that does not start like an ELF file is turned down, and the old executable must
    // keep its bytes.
    EXPECT_NE(install_executable(exe, "#!/bin/sh\necho not a program"), "");
    EXPECT_EQ(lumadoc::testkit::read_file(exe), "\x7f" "ELF old");
    EXPECT_EQ(install_executable(exe, "\x7f" "ELF new"), "");
    EXPECT_EQ(lumadoc::testkit::read_file(exe), "\x7f" "ELF new");
    struct stat st{};
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"lumadoc"});  // no temporary left behind

    if (geteuid() == 0) return;  // root may write anywhere: the refusal cannot be shown here
    // The executable itself keeps its owner's write permission; only its directory is closed, and
    // that alone must be enough for a refusal.
    chmod(dir.path().c_str(), 0555);
    std::string why = install_executable(exe, "\x7f" "ELF newer");
    // Restored before the checks, since files in a read-only directory could not be removed when
    // the test cleans up.
    chmod(dir.path().c_str(), 0755);
    EXPECT_NE(why.find("not writable"), std::string::npos) << why;
    EXPECT_EQ(lumadoc::testkit::read_file(exe), "\x7f" "ELF new");
}

// Links planted beside the program at the temporary names its installation could use (the old
// fixed one, the next unique ones) neither stop it nor lead it to write anywhere else.
TEST(Install, LinksPlantedAtTemporaryNamesAreNeitherFollowedNorInTheWay) {
    TempDir dir;
    const std::string exe = dir.file("lumadoc"), victim = dir.file("victim");
    lumadoc::testkit::write_file(exe, "\x7f" "ELF old");
    chmod(exe.c_str(), 0755);
    lumadoc::testkit::write_file(victim, "untouched");
    std::vector<std::string> names = {dir.file(".lumadoc.update-" + std::to_string(getpid()) + ".tmp")};
    const std::string taken = lumadoc::security::temp_path_for(exe);  // "...-{pid}-{n}.tmp"
    const size_t dash = taken.rfind('-');
    for (uint64_t i = 1; i <= 3; ++i)
        names.push_back(taken.substr(0, dash + 1) + std::to_string(std::stoull(taken.substr(dash + 1)) + i) + ".tmp");
    for (const auto& name : names) ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;

    EXPECT_EQ(install_executable(exe, "\x7f" "ELF new"), "");
    EXPECT_EQ(lumadoc::testkit::read_file(exe), "\x7f" "ELF new");
    EXPECT_EQ(lumadoc::testkit::read_file(victim), "untouched");
    struct stat st{};
    ASSERT_EQ(lstat(exe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace

namespace {

TEST_F(Signed, InstallationWritesNothingUnlessTheSignatureHolds) {
    std::string exe = dir.file("lumadoc-bin");
    lumadoc::testkit::write_file(exe, "\x7f" "ELF current");
    std::string package = "\x7f" "ELF next release";
    std::string good = b64(sign(package));
    // Each refused row has one wrong input, and all the data starts as ELF, so the file type is
    // never the cause. The installing row must stay last: it replaces exe, and the rows before it
    // expect the current content.
    struct Case {
        std::string key, sig, data;
        bool installs;
    } cases[] = {
        {b64(pub), good, package + "tampered", false},
        {b64(other_pub), good, package, false},
        {"", good, package, false},
        {b64(pub), "", package, false},
        {b64(pub), good, package, true},
    };
    for (const auto& c : cases) {
        std::string why = verify_and_install(c.key, c.sig, c.data, exe);
        EXPECT_EQ(why.empty(), c.installs) << why;
        EXPECT_EQ(lumadoc::testkit::read_file(exe), c.installs ? package : "\x7f" "ELF current");
    }
}

}  // namespace

namespace {

// Linux adds " (deleted)" to the /proc/self/exe link once the running file has been replaced. The
// suffix is cut so that a restart finds the new file at the same path; a link that is nothing but
// the suffix stays whole, as cutting it would leave an empty path.
TEST(Restart, RunsTheInstalledProgramNotTheReplacedCopy) {
    EXPECT_EQ(executable_path_from_link("/opt/lumadoc/bin/lumadoc (deleted)"), "/opt/lumadoc/bin/lumadoc");
    EXPECT_EQ(executable_path_from_link("/opt/lumadoc/bin/lumadoc"), "/opt/lumadoc/bin/lumadoc");
    EXPECT_EQ(executable_path_from_link(" (deleted)"), " (deleted)");
    std::string self = own_executable_path();
    EXPECT_NE(self.find("shell_tests"), std::string::npos) << self;
}

}  // namespace
