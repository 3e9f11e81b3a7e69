#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "settings.hpp"
#include "testkit.hpp"

using namespace lumadoc;
using testkit::TempDir;

namespace {

AppSettings with(std::function<void(AppSettings&)> f) {
    AppSettings s;
    f(s);
    return s;
}

std::string fixture(const std::string& name) { return testkit::read_file(std::string(LUMADOC_FIXTURES) + "/settings/" + name); }

SettingsStore store_with_file(const TempDir& dir, const std::string& text) {
    testkit::write_file(dir.file("settings.json"), text);
    return SettingsStore::load(dir.path());
}

}  // namespace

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
             s.theme = AppTheme::Dark;
             s.language = AppLanguage::En;
             s.default_zoom = 1.5;
         })},
        {"array_8.json", defaults},
        {"repeated_unknown_key.json", with([](AppSettings& s) { s.language = AppLanguage::En; })},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string text = fixture(c.file);
        auto store = store_with_file(dir, text);
        EXPECT_EQ(store.get(), c.expected) << c.file;
        // A malformed file is left exactly as it was.
        EXPECT_EQ(testkit::read_file(dir.file("settings.json")), text) << c.file;
    }
}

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
    EXPECT_FALSE(parse_settings_file_text("{\"recentFiles\": [\"\xff\"]}"));
}

TEST(SettingsLoad, NoFolderOrNoFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    auto store = SettingsStore::load(dir.file("missing/deeper"));
    EXPECT_EQ(store.get(), AppSettings{});
    struct stat st;
    EXPECT_NE(::stat(dir.file("missing").c_str(), &st), 0);

    SettingsStore memory_only = SettingsStore::load(std::nullopt);
    auto saved = memory_only.save(with([](AppSettings& s) { s.theme = AppTheme::Dark; }));
    ASSERT_TRUE(saved);
    EXPECT_EQ(memory_only.get().theme, AppTheme::Dark);
}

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
    EXPECT_NE(testkit::read_file(dir.file("a/b/io.lumadoc.Lumadoc/settings.json")).find("\"recentFiles\": []\n}"),
              std::string::npos);
}

TEST(SettingsSave, ZoomRange) {
    TempDir dir;
    auto store = SettingsStore::load(dir.path());
    for (double ok : {0.25, 4.0, 1.0}) EXPECT_TRUE(store.save(with([&](AppSettings& s) { s.default_zoom = ok; }))) << ok;
    ASSERT_TRUE(store.save(with([](AppSettings& s) { s.default_zoom = 2.5; })));
    const std::string before = testkit::read_file(dir.file("settings.json"));
    for (double bad : {0.24, 4.01, std::nan(""), -1.0}) {
        auto r = store.save(with([&](AppSettings& s) { s.default_zoom = bad; }));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().display(), "Invalid argument: defaultZoom must be between 0.25 and 4.0");
        EXPECT_EQ(store.get().default_zoom, 2.5);
        EXPECT_EQ(testkit::read_file(dir.file("settings.json")), before);
    }
}

TEST(SettingsSave, CleansRecentFiles) {
    SettingsStore store(std::nullopt);
    auto r = store.save(with([](AppSettings& s) { s.recent_files = {"  /a.pdf\u3000", "", "/b\a.pdf", "/a.pdf", "/c\xc2\x85.pdf"}; }));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recent_files, (std::vector<std::string>{"/a.pdf", "/a.pdf"}));

    std::vector<std::string> twenty, ten_empty_first;
    for (int i = 0; i < 20; ++i) twenty.push_back("/f" + std::to_string(i) + ".pdf");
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
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IO_ERROR");
    EXPECT_EQ(r.error().display().rfind("I/O error: ", 0), 0u);
    EXPECT_EQ(store.get().theme, AppTheme::Dark);
}

TEST(SettingsRecent, RecordRecentFile) {
    TempDir dir;
    auto store = store_with_file(dir, R"({"recentFiles": ["/y.pdf", "/x.pdf"]})");
    EXPECT_EQ(store.record_recent_file("  /x.pdf ").recent_files, (std::vector<std::string>{"/x.pdf", "/y.pdf"}));
    EXPECT_EQ(SettingsStore::load(dir.path()).get().recent_files, (std::vector<std::string>{"/x.pdf", "/y.pdf"}));

    const std::string before = testkit::read_file(dir.file("settings.json"));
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
    ASSERT_EQ(r.recent_files.size(), 15u);
    EXPECT_EQ(r.recent_files.front(), "/new.pdf");
    EXPECT_EQ(r.recent_files.back(), "/f13.pdf");

    SettingsStore full(std::nullopt);
    std::vector<std::string> fifteen;
    for (int i = 0; i < 15; ++i) fifteen.push_back("/h" + std::to_string(i) + ".pdf");
    ASSERT_TRUE(full.save(with([&](AppSettings& s) { s.recent_files = fifteen; })));
    r = full.record_recent_file("/h0.pdf");
    EXPECT_EQ(r.recent_files, fifteen);  // moved to the front, where it was
    r = full.record_recent_file("/z.pdf");
    EXPECT_EQ(r.recent_files.size(), 15u);
    EXPECT_EQ(r.recent_files.back(), "/h13.pdf");
}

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
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                if (t % 2 == 0)
                    (void)store.save(with([&](AppSettings& s) {
                        s.default_zoom = 0.25 + 0.01 * i;
                        s.recent_files = {"/s" + std::to_string(t) + "_" + std::to_string(i) + ".pdf"};
                    }));
                else
                    store.record_recent_file("/r" + std::to_string(t) + "_" + std::to_string(i) + ".pdf");
            }
        });
    }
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

// A settings file that does not read gives the defaults and stays as it is until the first
// write, which keeps a copy of it beside it once (replacing an older copy) and logs one line.
TEST(SettingsUnread, TheFirstWriteKeepsACopy) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        TempDir dir;
        if (c.older_copy) testkit::write_file(dir.file("settings.json.bad"), "an older copy");
        const size_t logged = settings_log_lines().size();
        auto store = store_with_file(dir, c.text);
        EXPECT_EQ(store.get(), AppSettings{});
        EXPECT_EQ(testkit::read_file(dir.file("settings.json")), c.text);  // start-up touches nothing

        AppSettings first = with([](AppSettings& s) { s.theme = AppTheme::Dark; });
        if (c.by_recent) {
            first = store.record_recent_file("/first.pdf");
        } else {
            ASSERT_TRUE(store.save(first));
        }
        ASSERT_TRUE(testkit::path_exists(dir.file("settings.json.bad"))) << "no copy kept";
        EXPECT_EQ(testkit::read_file(dir.file("settings.json.bad")), c.text);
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
