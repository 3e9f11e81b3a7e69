#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <mutex>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "security/atomic_io.hpp"
#include "settings.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::TempDir;

namespace {

// Starts from the defaults, so a case names just the fields that matter to it and the rest follow
// whatever the defaults are.
AppSettings with(std::function<void(AppSettings&)> f) {
    AppSettings s;
    f(s);
    return s;
}

std::string fixture(const std::string& name) { return testkit::read_file(std::string(LUMADOC_FIXTURES) + "/settings/" + name); }

// The file has to be in place before load(), which is when the record is read. The folder belongs
// to the caller's TempDir, so that must outlive the store if the test goes on to save.
SettingsStore store_with_file(const TempDir& dir, const std::string& text) {
    testkit::write_file(dir.file("settings.json"), text);
    return SettingsStore::load(dir.path());
}

}  // namespace

// A file is taken or refused as a whole: where the reader refuses the text, the expected record is
// the complete default one, not a mix of defaults and the fields that could be read.
TEST(SettingsLoad, FixturesGiveTheirRecords) {
    const AppSettings defaults;
    struct Case {
        const char* file;
        AppSettings expected;
    } cases[] = {
        {"theme_only.json", with([](AppSettings& s) { s.theme = AppTheme::Dark; })},
        {"unknown_key.json", with([](AppSettings& s) {
             s.theme = AppTheme::Eyecare;
             s.language = AppLanguage::En;
             s.default_zoom = 1.25;
         })},
        {"duplicate_key.json", defaults},
        {"truncated.json", defaults},
        {"null_field.json", defaults},
        {"wrong_type.json", defaults},
        {"unknown_theme.json", defaults},
        {"array_3.json", with([](AppSettings& s) {
             // An array is read by position. With three elements the first three fields are set,
             // theme, language and zoom, and the later ones keep their defaults.
             s.theme = AppTheme::Dark;
             s.language = AppLanguage::En;
             s.default_zoom = 1.5;
         })},
        {"array_8.json", defaults},
        {"repeated_unknown_key.json", with([](AppSettings& s) { s.language = AppLanguage::En; })},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no settings.json from the case before can be picked up.
        TempDir dir;
        const std::string text = fixture(c.file);
        auto store = store_with_file(dir, text);
        EXPECT_EQ(store.get(), c.expected) << c.file;
        // A malformed file is left exactly as it was.
        EXPECT_EQ(testkit::read_file(dir.file("settings.json")), text) << c.file;
    }
}

// The messages are compared word for word, so a change of wording in the reader shows up here. The
// array case has one element too many: theme, language, zoom, three flags and the recent files
// make seven fields, and the eighth element is refused.
TEST(SettingsLoad, ReaderMessages) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"theme": "dark", "theme": "light"})", "duplicate field `theme`"},
        {R"({"theme": "blue"})", "unknown variant `blue`, expected one of `light`, `eyecare`, `dark`"},
        {R"({"language": "de"})", "unknown variant `de`, expected `zh-cn` or `en`"},
        {R"("dark")", "invalid type: string \"dark\", expected struct AppSettings"},
        {R"({"recentFiles": ["/a.pdf", 3]})", "invalid type: integer `3`, expected a string"},
        {R"(["dark","en",1,true,true,true,[],1])", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto r = parse_settings_file_text(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.message);
    }
    // Integers are accepted for the zoom; trailing white space is fine, trailing text is not.
    auto zoom = parse_settings_file_text("{\"defaultZoom\": 2}\n  ");
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->default_zoom, 2.0);
    EXPECT_FALSE(parse_settings_file_text("{} x"));
    // The byte 0xFF cannot occur in UTF-8, so this text is refused although its JSON structure is
    // sound.
    EXPECT_FALSE(parse_settings_file_text("{\"recentFiles\": [\"\xff\"]}"));
}

TEST(SettingsLoad, NoFolderOrNoFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    auto store = SettingsStore::load(dir.file("missing/deeper"));
    EXPECT_EQ(store.get(), AppSettings{});
    struct stat st;
    // Looks at the upper of the two missing levels, so a folder made at either depth would be
    // noticed.
    EXPECT_NE(::stat(dir.file("missing").c_str(), &st), 0);

    SettingsStore memory_only = SettingsStore::load(std::nullopt);
    auto saved = memory_only.save(with([](AppSettings& s) { s.theme = AppTheme::Dark; }));
    ASSERT_TRUE(saved);
    EXPECT_EQ(memory_only.get().theme, AppTheme::Dark);
}

// Saving makes the three missing folder levels first. The text is compared byte for byte:
// two-space indent, a fixed field order, a whole zoom written as 1.0 and no newline after the last
// brace.
TEST(SettingsSave, WritesThePrettyFileThatReadsBack) {
    TempDir dir;
    auto store = SettingsStore::load(dir.file("a/b/io.lumadoc.Lumadoc"));
    auto rec = with([](AppSettings& s) {
        s.theme = AppTheme::Eyecare;
        s.language = AppLanguage::En;
        s.show_thumbnails = false;
        s.recent_files = {"/x.pdf", "/y.pdf"};
    });
    ASSERT_TRUE(store.save(rec));
    const std::string text = testkit::read_file(dir.file("a/b/io.lumadoc.Lumadoc/settings.json"));
    EXPECT_EQ(text,
              "{\n  \"theme\": \"eyecare\",\n  \"language\": \"en\",\n  \"defaultZoom\": 1.0,\n"
              "  \"showThumbnails\": false,\n  \"revealAfterExport\": true,\n  \"autoCheckUpdates\": true,\n"
              "  \"recentFiles\": [\n    \"/x.pdf\",\n    \"/y.pdf\"\n  ]\n}");
    EXPECT_EQ(SettingsStore::load(dir.file("a/b/io.lumadoc.Lumadoc")).get(), rec);
    ASSERT_TRUE(store.save(AppSettings{}));
    // An empty list stays on one line, unlike the filled list above, and the brace straight after
    // it shows that it is still the last field.
    EXPECT_NE(testkit::read_file(dir.file("a/b/io.lumadoc.Lumadoc/settings.json")).find("\"recentFiles\": []\n}"),
              std::string::npos);
}

// Both ends of the range are allowed. A save of 2.5 comes before the bad values, so that
// "unchanged" can be told apart from a reset to the default or to the last accepted value in the
// loop.
TEST(SettingsSave, ZoomRange) {
    TempDir dir;
    auto store = SettingsStore::load(dir.path());
    for (double ok : {0.25, 4.0, 1.0}) EXPECT_TRUE(store.save(with([&](AppSettings& s) { s.default_zoom = ok; }))) << ok;
    ASSERT_TRUE(store.save(with([](AppSettings& s) { s.default_zoom = 2.5; })));
    const std::string before = testkit::read_file(dir.file("settings.json"));
    // NaN compares false with both bounds, so a test of the form "below 0.25 or above 4.0" would
    // let it through. It is listed here to make sure the check is written the other way round or
    // asks for NaN.
    for (double bad : {0.24, 4.01, std::nan(""), -1.0}) {
        auto r = store.save(with([&](AppSettings& s) { s.default_zoom = bad; }));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().display(), "Invalid argument: defaultZoom must be between 0.25 and 4.0");
        EXPECT_EQ(store.get().default_zoom, 2.5);
        EXPECT_EQ(testkit::read_file(dir.file("settings.json")), before);
    }
}

// Cleaning is part of save(), and the returned record is the cleaned one. Entries are trimmed,
// then empty ones and ones with control characters are dropped. Equal entries are not merged here:
// both "/a.pdf" come back.
TEST(SettingsSave, CleansRecentFiles) {
    SettingsStore store(std::nullopt);
    // U+3000 is the ideographic space, so trimming has to know Unicode white space. "\a" is an
    // ASCII control character, and the bytes C2 85 are the UTF-8 form of U+0085, a control
    // character outside ASCII.
    auto r = store.save(with([](AppSettings& s) { s.recent_files = {"  /a.pdf\u3000", "", "/b\a.pdf", "/a.pdf", "/c\xc2\x85.pdf"}; }));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recent_files, (std::vector<std::string>{"/a.pdf", "/a.pdf"}));

    std::vector<std::string> twenty, ten_empty_first;
    for (int i = 0; i < 20; ++i) twenty.push_back("/f" + std::to_string(i) + ".pdf");
    // Ten blank entries come before ten usable ones. Blanks must be dropped before the list is cut
    // to 15: cutting first would leave just /g10 to /g14.
    for (int i = 0; i < 20; ++i) ten_empty_first.push_back(i < 10 ? " " : "/g" + std::to_string(i) + ".pdf");
    r = store.save(with([&](AppSettings& s) { s.recent_files = twenty; }));
    EXPECT_EQ(r->recent_files, std::vector<std::string>(twenty.begin(), twenty.begin() + 15));
    r = store.save(with([&](AppSettings& s) { s.recent_files = ten_empty_first; }));
    EXPECT_EQ(r->recent_files, std::vector<std::string>(ten_empty_first.begin() + 10, ten_empty_first.end()));
    EXPECT_EQ(store.get(), *r);
}

TEST(SettingsSave, FolderThatCannotBeMadeIsIoErrorAndKeepsTheRecord) {
    TempDir dir;
    testkit::write_file(dir.file("blocker"), "a file where the folder should be");
    // The folder path is itself a regular file, so making the folder fails for root as well, and
    // this test needs no skip.
    SettingsStore store(dir.file("blocker"));
    auto r = store.save(with([](AppSettings& s) { s.theme = AppTheme::Dark; }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IO_ERROR");
    EXPECT_EQ(r.error().display().rfind("I/O error: ", 0), 0u) << r.error().display();
    EXPECT_EQ(store.get(), AppSettings{});
}

TEST(SettingsSave, UnwritableFolderIsIoErrorAndKeepsTheRecord) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    TempDir dir;
    auto store = SettingsStore::load(dir.path());
    ASSERT_TRUE(store.save(with([](AppSettings& s) { s.theme = AppTheme::Dark; })));
    ::chmod(dir.path().c_str(), 0555);
    auto r = store.save(with([](AppSettings& s) { s.theme = AppTheme::Eyecare; }));
    ::chmod(dir.path().c_str(), 0755);
    // The mode is restored before the first ASSERT, because a failed ASSERT leaves the test at
    // once and the temporary folder could then not be emptied.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IO_ERROR");
    EXPECT_EQ(r.error().display().rfind("I/O error: ", 0), 0u);
    EXPECT_EQ(store.get().theme, AppTheme::Dark);
}

TEST(SettingsRecent, RecordRecentFile) {
    TempDir dir;
    auto store = store_with_file(dir, R"({"recentFiles": ["/y.pdf", "/x.pdf"]})");
    // The path is trimmed before it is looked up, and an entry already in the list moves to the
    // front instead of appearing twice. The reload on the next line shows that the file was
    // written as part of the call.
    EXPECT_EQ(store.record_recent_file("  /x.pdf ").recent_files, (std::vector<std::string>{"/x.pdf", "/y.pdf"}));
    EXPECT_EQ(SettingsStore::load(dir.path()).get().recent_files, (std::vector<std::string>{"/x.pdf", "/y.pdf"}));

    const std::string before = testkit::read_file(dir.file("settings.json"));
    // Unusable paths are ignored without an error: the list comes back as it was and the file
    // keeps its bytes.
    for (const char* bad : {"", "   ", "/a\nb.pdf"}) {
        EXPECT_EQ(store.record_recent_file(bad).recent_files, (std::vector<std::string>{"/x.pdf", "/y.pdf"}));
        EXPECT_EQ(testkit::read_file(dir.file("settings.json")), before);
    }
}

TEST(SettingsRecent, ListIsCappedAtFifteen) {
    std::string list;
    for (int i = 0; i < 20; ++i) list += (i ? "," : "") + std::string("\"/f") + std::to_string(i) + ".pdf\"";
    TempDir dir;
    auto store = store_with_file(dir, "{\"recentFiles\": [" + list + "]}");
    EXPECT_EQ(store.get().recent_files.size(), 20u);  // the file is taken as it stands
    auto r = store.record_recent_file("/new.pdf");
    // The cap applies when a path is recorded. One new entry plus 20 old ones makes 21, and the
    // cut to 15 keeps /new.pdf and /f0 to /f13.
    ASSERT_EQ(r.recent_files.size(), 15u);
    EXPECT_EQ(r.recent_files.front(), "/new.pdf");
    EXPECT_EQ(r.recent_files.back(), "/f13.pdf");

    SettingsStore full(std::nullopt);
    std::vector<std::string> fifteen;
    for (int i = 0; i < 15; ++i) fifteen.push_back("/h" + std::to_string(i) + ".pdf");
    ASSERT_TRUE(full.save(with([&](AppSettings& s) { s.recent_files = fifteen; })));
    // A full list must not lose an entry when a known path is recorded again. A path that is new
    // does push one out: /z.pdf goes in front, /h14.pdf drops off and /h13.pdf becomes the last.
    r = full.record_recent_file("/h0.pdf");
    EXPECT_EQ(r.recent_files, fifteen);  // moved to the front, where it was
    r = full.record_recent_file("/z.pdf");
    EXPECT_EQ(r.recent_files.size(), 15u);
    EXPECT_EQ(r.recent_files.back(), "/h13.pdf");
}

// Differs from save() on purpose of the check: the new entry stays in memory although it could not
// be written, and the caller gets the updated record instead of an error.
TEST(SettingsRecent, FailedWriteStillUpdatesMemory) {
    TempDir dir;
    testkit::write_file(dir.file("blocker"), "not a folder");
    SettingsStore store(dir.file("blocker"));
    auto r = store.record_recent_file("/x.pdf");
    EXPECT_EQ(store.get().recent_files, std::vector<std::string>{"/x.pdf"});
    EXPECT_EQ(r, store.get());
}

// Overlapping saves and recent-file updates never leave the file and the record apart.
TEST(SettingsConcurrency, FileAndMemoryEndEqual) {
    TempDir dir;
    auto store = SettingsStore::load(dir.path());
    std::vector<std::thread> threads;
    // Threads 0 and 2 save whole records while 1 and 3 record recent files. A save replaces the
    // list that the others add to, so the final content depends on timing, and the test compares
    // file with memory rather than with a fixed record.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                if (t % 2 == 0)
                    (void)store.save(with([&](AppSettings& s) {
                        // Runs from 0.25 up to 0.84 at i = 59, inside the allowed range, so no
                        // save is refused for its zoom.
                        s.default_zoom = 0.25 + 0.01 * i;
                        s.recent_files = {"/s" + std::to_string(t) + "_" + std::to_string(i) + ".pdf"};
                    }));
                else
                    store.record_recent_file("/r" + std::to_string(t) + "_" + std::to_string(i) + ".pdf");
            }
        });
    }
    // Reading waits for the joins, so a difference found below is a lasting one and not a write
    // still under way.
    for (auto& th : threads) th.join();
    auto from_file = parse_settings_file_text(testkit::read_file(dir.file("settings.json")));
    ASSERT_TRUE(from_file);
    EXPECT_EQ(*from_file, store.get());
}

namespace {

// The settings store's log records, caught from GLib (whose writer can be set once per process).
std::vector<std::string> settings_log_lines() {
    static std::mutex mutex;
    static std::vector<std::string> lines;
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_log_set_writer_func(
            [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
                std::string domain, message;
                for (gsize i = 0; i < n; ++i) {
                    const char* value = static_cast<const char*>(fields[i].value);
                    if (std::string_view(fields[i].key) == "GLIB_DOMAIN") domain = value;
                    if (std::string_view(fields[i].key) == "MESSAGE") message = value;
                }
                if (domain != kSettingsLogTarget) return g_log_writer_default(level, fields, n, nullptr);
                std::lock_guard lock(mutex);
                lines.push_back(message);
                return G_LOG_WRITER_HANDLED;
            },
            nullptr, nullptr);
    });
    std::lock_guard lock(mutex);
    return lines;
}

}  // namespace

namespace {

ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Whatever makes a settings file unusable, it gives the defaults and stays as it is until the
// first write, which moves it aside by one rename (replacing an older copy), its bytes whole, and
// logs one line naming where it went.
TEST(SettingsUnread, TheFirstWriteMovesTheFileAside) {
    struct Case {
        const char* shape;
        std::string text;
        bool older_copy;   // a settings.json.bad from before is there
        bool by_recent;    // the first write is a recent-file update, not a save
    } cases[] = {
        {"a field of the wrong type", fixture("wrong_type.json"), false, false},
        {"a null field", fixture("null_field.json"), false, true},
        {"truncated JSON", fixture("truncated.json"), true, false},
        {"not UTF-8", "{\"theme\": \"dark\", \"recentFiles\": [\"/caf\xe9.pdf\"]}", false, false},
        {"a duplicate key", fixture("duplicate_key.json"), false, true},
        {"an unknown theme", fixture("unknown_theme.json"), true, true},
        {"valid JSON past the size bound", R"({"theme": "dark"})" + std::string(kMaxSettingsFileSize, ' '), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        TempDir dir;
        if (c.older_copy) testkit::write_file(dir.file("settings.json.bad"), "an older copy");
        const size_t logged = settings_log_lines().size();
        auto store = store_with_file(dir, c.text);
        EXPECT_EQ(store.get(), AppSettings{});
        EXPECT_EQ(testkit::read_file(dir.file("settings.json")), c.text);  // start-up touches nothing
        const ino_t original = inode_of(dir.file("settings.json"));

        AppSettings first = with([](AppSettings& s) { s.theme = AppTheme::Dark; });
        if (c.by_recent) {
            first = store.record_recent_file("/first.pdf");
        } else {
            ASSERT_TRUE(store.save(first));
        }
        ASSERT_TRUE(testkit::path_exists(dir.file("settings.json.bad"))) << "not moved aside";
        EXPECT_EQ(inode_of(dir.file("settings.json.bad")), original) << "copied, not moved";
        EXPECT_EQ(testkit::read_file(dir.file("settings.json.bad")), c.text);
        EXPECT_TRUE(is_regular_file(dir.file("settings.json")));
        EXPECT_EQ(SettingsStore::load(dir.path()).get(), first);
        const auto lines = settings_log_lines();
        ASSERT_EQ(lines.size(), logged + 1);
        EXPECT_NE(lines.back().find(dir.file("settings.json.bad")), std::string::npos) << lines.back();

        // Later writes leave the copy alone and log nothing more.
        ASSERT_TRUE(store.save(with([](AppSettings& s) { s.language = AppLanguage::En; })));
        store.record_recent_file("/later.pdf");
        EXPECT_EQ(testkit::read_file(dir.file("settings.json.bad")), c.text);
        EXPECT_EQ(settings_log_lines().size(), logged + 1);
    }
}

TEST(SettingsUnread, AFileThatReadsOrNoFileGetsNoCopy) {
    for (const char* text : {R"({"theme": "dark"})", ""}) {
        SCOPED_TRACE(text);
        TempDir dir;
        const size_t logged = settings_log_lines().size();
        auto store = *text ? store_with_file(dir, text) : SettingsStore::load(dir.path());
        ASSERT_TRUE(store.save(AppSettings{}));
        store.record_recent_file("/a.pdf");
        EXPECT_FALSE(testkit::path_exists(dir.file("settings.json.bad")));
        EXPECT_EQ(settings_log_lines().size(), logged);
    }
}

// While the file cannot be moved aside, nothing replaces it: the save fails and memory keeps
// the old record.
TEST(SettingsUnread, AFileThatCannotBeMovedAsideIsNotReplaced) {
    TempDir dir;
    auto store = store_with_file(dir, "not JSON");
    ASSERT_EQ(::mkdir(dir.file("settings.json.bad").c_str(), 0700), 0);
    testkit::write_file(dir.file("settings.json.bad/inside"), "a folder in the way");
    auto saved = store.save(with([](AppSettings& s) { s.theme = AppTheme::Dark; }));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code(), "IO_ERROR");
    EXPECT_EQ(store.get(), AppSettings{});
    EXPECT_EQ(testkit::read_file(dir.file("settings.json")), "not JSON");
}

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kReadsAnyway = 99;

// Runs fn as an account that a mode-0200 file keeps out: in a child that gives up root for nobody
// (the folder handed to it first), or here when the tests do not run as root. Answers fn's result.
int run_unprivileged(const TempDir& dir, const std::function<int()>& fn) {
    if (::geteuid() != 0) return fn();
    for (const std::string& path : {dir.path(), dir.file("settings.json")})
        if (::lchown(path.c_str(), kNobody, kNobody) != 0) return 100;
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(101);
        ::_exit(fn());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 102;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(SettingsUnread, AFileTheUserCannotReadIsMovedAsideWhole) {
    TempDir dir;
    const std::string text = R"({"theme": "eyecare", "recentFiles": ["/kept.pdf"]})";
    const std::string file = dir.file("settings.json"), aside = dir.file("settings.json.bad");
    testkit::write_file(file, text);
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    const AppSettings dark = with([](AppSettings& s) { s.theme = AppTheme::Dark; });
    // Each step that goes wrong in the child answers its own number.
    const int outcome = run_unprivileged(dir, [&] {
        if (::access(file.c_str(), R_OK) == 0) return kReadsAnyway;
        const size_t logged = settings_log_lines().size();
        auto store = SettingsStore::load(dir.path());
        if (store.get() != AppSettings{}) return 1;
        if (!store.save(dark)) return 2;
        const auto lines = settings_log_lines();
        if (lines.size() != logged + 1 || lines.back().find(aside) == std::string::npos) return 3;
        return 0;
    });
    if (outcome == kReadsAnyway) GTEST_SKIP() << "this account reads a mode-0200 file";
    ASSERT_EQ(outcome, 0);
    ASSERT_EQ(::chmod(aside.c_str(), 0600), 0);  // readable again, to compare its bytes
    EXPECT_EQ(testkit::read_file(aside), text);
    EXPECT_TRUE(is_regular_file(file));
    EXPECT_EQ(SettingsStore::load(dir.path()).get(), dark);
}

namespace {

// The temporary names the next atomic writes of this process to target will try first.
std::vector<std::string> next_temp_names(const std::string& target, int count) {
    const std::string taken = security::temp_path_for(target);  // "...-{pid}-{n}.tmp"
    const size_t dash = taken.rfind('-');
    const uint64_t n = std::stoull(taken.substr(dash + 1));
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(taken.substr(0, dash + 1) + std::to_string(n + i) + ".tmp");
    return out;
}

}  // namespace

// No write of the store goes through a link planted at a name it can foresee (the old fixed
// temporary names, the next unique ones, the kept copy's): the links' target keeps its bytes and
// the settings file and the kept copy end as regular files of their own.
TEST(SettingsLinks, APlantedLinkIsNeverFollowed) {
    TempDir dir;
    const std::string victim = dir.file("victim.txt"), victim_text = "another file of the user";
    testkit::write_file(victim, victim_text);
    auto store = store_with_file(dir, "not JSON");  // so that the first write moves it aside too
    std::vector<std::string> planted = {dir.file("settings.json.tmp"), dir.file("settings.json.bad"),
                                        dir.file("settings.json.bad.tmp")};
    for (const std::string& name : next_temp_names(dir.file("settings.json"), 3)) planted.push_back(name);
    for (const std::string& link : planted) ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0) << link;

    ASSERT_TRUE(store.save(with([](AppSettings& s) { s.theme = AppTheme::Dark; })));
    store.record_recent_file("/a.pdf");
    EXPECT_EQ(testkit::read_file(victim), victim_text);
    ASSERT_TRUE(is_regular_file(dir.file("settings.json")));
    EXPECT_EQ(*parse_settings_file_text(testkit::read_file(dir.file("settings.json"))), store.get());
    ASSERT_TRUE(is_regular_file(dir.file("settings.json.bad")));
    EXPECT_EQ(testkit::read_file(dir.file("settings.json.bad")), "not JSON");
}
