// The real window under Xvfb and a private session bus (run through xvfb-run and dbus-run-session):
// start-up, the embedded page and its calls, launch paths, the second-launch hand-over, a screenshot.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit.hpp"

// After gtest: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;
using lumadoc::testkit::TempDir;

namespace {

struct Child {
    pid_t pid = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) putenv(strdup(e.c_str()));
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    return {pid};
}

// Exit status, or -1 when the process did not end in time.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (wait_for_exit(pid, 5s) < 0) {
        kill(pid, SIGKILL);
        wait_for_exit(pid, 5s);
    }
}

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Waits until the file holds a line that contains every one of the parts.
bool wait_for_line(const std::string& path, const std::vector<std::string>& parts, std::chrono::milliseconds limit,
                   std::string* line_out = nullptr) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::istringstream in(read_text(path));
        std::string line;
        while (std::getline(in, line)) {
            bool all = true;
            for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
            if (all) {
                if (line_out) *line_out = line;
                return true;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
};

// The whole screen of the X server, as a test's own screenshot.
Shot screenshot() {
    Shot s;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return s;
    Window root = DefaultRootWindow(d);
    XWindowAttributes attr;
    XGetWindowAttributes(d, root, &attr);
    XImage* img = XGetImage(d, root, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (img) {
        s.width = attr.width;
        s.height = attr.height;
        s.pixels.resize(static_cast<size_t>(s.width) * s.height);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                s.pixels[static_cast<size_t>(y) * s.width + x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xffffff;
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return s;
}

void save_png(const Shot& s, const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, s.width, s.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(static_cast<size_t>(s.width) * 3);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            uint32_t p = s.pixels[static_cast<size_t>(y) * s.width + x];
            row[x * 3] = (p >> 16) & 0xff;
            row[x * 3 + 1] = (p >> 8) & 0xff;
            row[x * 3 + 2] = p & 0xff;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}


// The application's top-level window on the X server (by its title), or 0.
Window find_window(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = std::strcmp(name, title) == 0;
        XFree(name);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root_ret, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root_ret, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i], title);
    if (kids) XFree(kids);
    return found;
}

struct WindowFacts {
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0, min_width = 0, min_height = 0;
};

WindowFacts window_facts(const char* title) {
    WindowFacts f;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return f;
    if (Window w = find_window(d, DefaultRootWindow(d), title)) {
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        Window child;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &f.x, &f.y, &child);
        f.width = a.width;
        f.height = a.height;
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMinSize)) {
            f.min_width = hints.min_width;
            f.min_height = hints.min_height;
        }
        f.found = true;
    }
    XCloseDisplay(d);
    return f;
}

// Asks the window to close the way a window manager's close button does.
bool close_window(const char* title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window w = find_window(d, DefaultRootWindow(d), title);
    if (w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    return w != 0;
}

int count_lines(const std::string& path, const std::string& text) {
    std::istringstream in(read_text(path));
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos;
    return n;
}

// Drags files from a window of ours onto the application, speaking XDND version 5 the way a
// file manager does: enter, two positions, drop; answering the data requests with a URI list.
// Answers how many XdndStatus replies accepted the drag and whether XdndFinished arrived.
struct DragOutcome {
    int accepted = 0;
    bool finished = false;
};

DragOutcome drag_files_onto(const char* title, const std::vector<std::string>& paths, int x, int y) {
    DragOutcome out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    Window root = DefaultRootWindow(d);
    Window target = find_window(d, root, title);
    if (!target) {
        XCloseDisplay(d);
        return out;
    }
    Window src = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
    Atom selection = atom("XdndSelection"), uri_list = atom("text/uri-list");
    XSetSelectionOwner(d, selection, src, CurrentTime);
    std::string data;
    for (const auto& p : paths) data += "file://" + p + "\r\n";

    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(src);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    // Serves selection requests and collects replies for a while.
    auto pump = [&](std::chrono::milliseconds span) {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == SelectionRequest) {
                    XSelectionRequestEvent& r = e.xselectionrequest;
                    XEvent reply{};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = r.requestor;
                    reply.xselection.selection = r.selection;
                    reply.xselection.target = r.target;
                    reply.xselection.time = r.time;
                    reply.xselection.property = None;
                    if (r.target == uri_list) {
                        XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                        reply.xselection.property = r.property;
                    }
                    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                    XFlush(d);
                } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus")) {
                    out.accepted += (e.xclient.data.l[1] & 1) ? 1 : 0;
                } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
                    out.finished = true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    };
    long where = (static_cast<long>(x) << 16) | y;
    send("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0);
    send("XdndPosition", 0, where, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    pump(800ms);
    send("XdndPosition", 0, where + 3, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    pump(800ms);
    send("XdndDrop", 0, CurrentTime, 0, 0);
    pump(1500ms);
    XDestroyWindow(d, src);
    XCloseDisplay(d);
    return out;
}

// An instance that ended may still hold the single-instance name for a moment.
void wait_for_name_released() {
    for (int i = 0; i < 100; ++i) {
        auto r = lumadoc::testkit::run_command(
            "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
            "org.freedesktop.DBus.NameHasOwner io.lumadoc.Lumadoc 2>&1");
        if (r.output.find("false") != std::string::npos) return;
        std::this_thread::sleep_for(100ms);
    }
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        // Windows come and go while we walk the tree (dialogs, WebKit's helpers): a window that
        // vanished between two requests is not an error of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        wait_for_name_released();
        env = {"HOME=" + dir.file("home"), "XDG_CONFIG_HOME=" + dir.file("config"),
               "XDG_STATE_HOME=" + dir.file("state"), "XDG_DATA_HOME=" + dir.file("data"),
               "XDG_CACHE_HOME=" + dir.file("cache"), "LUMADOC_PROBE_OUT=" + probe_out(),
               // software rendering: Xvfb has no GPU
               "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1"};
    }
    void TearDown() override {
        stop(first.pid);
        if (HasFailure()) {
            std::fprintf(stderr, "--- probe ---\n%s\n--- output ---\n%s\n", read_text(probe_out()).c_str(),
                         read_text(dir.file("app.out")).c_str());
        }
    }
    std::string probe_out() const { return dir.file("probe.txt"); }

    TempDir dir;
    std::vector<std::string> env;
    Child first;
};

TEST_F(WindowTest, StartsShowsThePageAnswersItAndTakesASecondLaunch) {
    lumadoc::testkit::write_file(dir.file("first.pdf"), lumadoc::testkit::text_pdf({"first page", "second"}));
    lumadoc::testkit::write_file(dir.file("second.pdf"), lumadoc::testkit::text_pdf({"handed over"}));

    first = spawn({LUMADOC_PROBE, dir.file("first.pdf")}, env, dir.path(), dir.file("app.out"));
    const auto limit = 40s;

    // The window is shown by the set-up step, and our page is served from the embedded assets.
    ASSERT_TRUE(wait_for_line(probe_out(), {"shown main"}, limit));
    ASSERT_TRUE(wait_for_line(probe_out(), {"asset /index.html 200 text/html csp"}, limit));
    ASSERT_TRUE(wait_for_line(probe_out(), {"load-finished lumadoc://localhost/"}, limit));
    // The page's calls are answered.
    std::string line;
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc get_settings json {"}, limit, &line));
    EXPECT_NE(line.find("\"theme\":\"light\""), std::string::npos) << line;
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc take_launch_paths json"}, limit, &line));
    EXPECT_NE(line.find(dir.file("first.pdf")), std::string::npos) << line;
    // ...and the page opens the launch path.
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc inspect_pdf_document json", "\"pageCount\":2"}, limit));

    // The log holds the start record.
    std::string log = read_text(dir.file("state/io.lumadoc.Lumadoc/Lumadoc.log"));
    EXPECT_NE(log.find("][lumadoc_lib][INFO] Lumadoc 0.2.1 started"), std::string::npos) << log;
    // ...and so does standard output, the second target.
    EXPECT_NE(read_text(dir.file("app.out")).find("][lumadoc_lib][INFO] Lumadoc 0.2.1 started"), std::string::npos);

    // A second launch with a relative path hands it over and exits 0 without a window.
    Child second = spawn({LUMADOC_APP, "second.pdf"}, env, dir.path(), dir.file("second.out"));
    int status = wait_for_exit(second.pid, 30s);
    if (status < 0) stop(second.pid);
    EXPECT_EQ(status, 0) << read_text(dir.file("second.out"));
    ASSERT_TRUE(wait_for_line(probe_out(), {"emit lumadoc://open-paths"}, limit));
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc inspect_pdf_document json", "\"pageCount\":1"}, limit, &line));
    EXPECT_NE(line.find(dir.file("second.pdf")), std::string::npos) << line;

    // Give the page a moment to paint what it just got, then look at the screen.
    std::this_thread::sleep_for(1500ms);
    Shot shot = screenshot();
    ASSERT_GT(shot.width, 0);
    save_png(shot, std::string(LUMADOC_SHOT_DIR) + "/window.png");
    std::set<uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
    EXPECT_GT(colours.size(), 20u) << "the screenshot is blank";
    // The centred 1320 x 840 window covers the middle of the (black) screen.
    size_t black = 0, total = 0;
    for (int y = shot.height / 2 - 400; y < shot.height / 2 + 400; ++y)
        for (int x = shot.width / 2 - 640; x < shot.width / 2 + 640; ++x, ++total)
            black += shot.pixels[static_cast<size_t>(y) * shot.width + x] == 0;
    EXPECT_LT(black, total / 5) << "no window in the middle of the screen";

    // The configured size, centred on the 1600 x 1000 screen, with its minimum size.
    WindowFacts facts = window_facts("Lumadoc");
    ASSERT_TRUE(facts.found);
    EXPECT_EQ(facts.width, 1320);
    EXPECT_EQ(facts.height, 840);
    EXPECT_NEAR(facts.x, (1600 - 1320) / 2, 40);
    EXPECT_NEAR(facts.y, (1000 - 840) / 2, 40);
    EXPECT_EQ(facts.min_width, 980);
    EXPECT_EQ(facts.min_height, 640);

    // The desktop's open-file request: local file URLs become paths (escapes decoded), others drop,
    // so the page opens the first local one.
    lumadoc::testkit::write_file(dir.file("with space.pdf"), lumadoc::testkit::text_pdf({"a", "b", "c"}));
    std::string url = "file://" + dir.path() + "/with%20space.pdf";
    auto r = lumadoc::testkit::run_command(
        "gdbus call --session --dest io.lumadoc.Lumadoc --object-path /io/lumadoc/Lumadoc --method "
        "org.freedesktop.Application.Open \"['https://example.com/x.pdf', '" + url + "']\" {} 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc inspect_pdf_document json", "\"pageCount\":3"}, limit, &line));
    EXPECT_NE(line.find(dir.file("with space.pdf")), std::string::npos) << line;

    // The desktop's reopen request (activation) shows the window again.
    auto shown_count = [&] {
        std::istringstream in(read_text(probe_out()));
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l == "shown main";
        return n;
    };
    int shown_before = shown_count();
    r = lumadoc::testkit::run_command(
        "gdbus call --session --dest io.lumadoc.Lumadoc --object-path /io/lumadoc/Lumadoc --method "
        "org.freedesktop.Application.Activate {} 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    for (int i = 0; i < 100 && shown_count() == shown_before; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_GT(shown_count(), shown_before);

    // A second launch without a PDF only brings the window forward: no event.
    Child third = spawn({LUMADOC_APP, "--flag", "notes.txt", "missing.pdf"}, env, dir.path(), dir.file("third.out"));
    EXPECT_EQ(wait_for_exit(third.pid, 30s), 0);
    std::this_thread::sleep_for(1s);
    std::istringstream in(read_text(probe_out()));
    int emits = 0;
    for (std::string l; std::getline(in, l);) emits += l.rfind("emit lumadoc://open-paths", 0) == 0;
    EXPECT_EQ(emits, 2);  // the second launch's and the open request's

    // Files dragged from the desktop: the page hears enter, over and drop with the paths and
    // opens the first PDF among them.
    lumadoc::testkit::write_file(dir.file("dropped.pdf"), lumadoc::testkit::text_pdf({"1", "2", "3", "4"}));
    DragOutcome drag = drag_files_onto("Lumadoc", {dir.file("notes.txt"), dir.file("dropped.pdf")}, 800, 500);
    EXPECT_GT(drag.accepted, 0);
    EXPECT_TRUE(drag.finished);
    EXPECT_GE(count_lines(probe_out(), "emit lumadoc://drag-drop 1"), 3);
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc inspect_pdf_document json", dir.file("dropped.pdf")}, limit));

    // Closing the window ends the application with status 0.
    ASSERT_TRUE(close_window("Lumadoc"));
    EXPECT_EQ(wait_for_exit(first.pid, 20s), 0);
    first.pid = -1;
}

}  // namespace

namespace {

TEST_F(WindowTest, PageCallsMeetThePermissionTableAndRestartHandsTheNameOver) {
    lumadoc::testkit::write_file(dir.file("later.pdf"), lumadoc::testkit::text_pdf({"later"}));
    env.push_back(R"(LUMADOC_PROBE_SCRIPT=
        const b = window.__LUMADOC_BRIDGE__;
        const out = {};
        const settle = async (name, cmd, args) => {
          try { out[name] = ["ok", await b.invoke(cmd, args)]; } catch (e) { out[name] = ["rejected", e]; }
        };
        await settle("log", "plugin:log|log", { message: "from the page" });
        await settle("fs", "plugin:fs|read_file", { path: "/etc/passwd" });
        await settle("unknown", "no_such_command", {});
        await settle("badUrl", "plugin:opener|open_url", { url: "file:///etc/passwd" });
        await settle("version", "plugin:app|version", {});
        await settle("channel", "get_distribution_channel", {});
        setTimeout(() => b.invoke("plugin:process|restart", {}), 1500);
        return out;)");
    // Run from a copy that an "update" replaces before the restart: the restart must start the
    // new file, not the running (now deleted) one.
    std::string exe = dir.file("lumadoc-probe");
    ASSERT_EQ(lumadoc::testkit::run_command("cp " + std::string(LUMADOC_PROBE) + " " + exe).status, 0);
    first = spawn({exe}, env, dir.path(), dir.file("app.out"));
    const auto limit = 40s;
    std::string line;
    ASSERT_TRUE(wait_for_line(probe_out(), {"page-script {"}, limit, &line));
    EXPECT_NE(line.find(R"("log":["rejected","Command plugin:log|log not allowed by ACL"])"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("fs":["rejected","Command plugin:fs|read_file not allowed by ACL"])"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("unknown":["rejected","Command no_such_command not found"])"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("badUrl":["rejected","Not allowed to open url file:///etc/passwd"])"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("version":["ok","0.2.1"])"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("channel":["ok","direct"])"), std::string::npos) << line;

    lumadoc::testkit::write_file(dir.file("next"), "#!/bin/sh\necho new > " + dir.file("restarted-new") +
                                                        "\nexec " + LUMADOC_PROBE + " \"$@\"\n");
    ASSERT_EQ(chmod(dir.file("next").c_str(), 0755), 0);
    ASSERT_EQ(rename(dir.file("next").c_str(), exe.c_str()), 0);

    // The restart re-executes the program in place: the same process starts afresh...
    for (int i = 0; i < 300 && count_lines(probe_out(), "shown main") < 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(count_lines(probe_out(), "shown main"), 2);
    EXPECT_EQ(read_text(dir.file("restarted-new")), "new\n") << "the restart ran the old copy";
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the restarted process should still run";
    std::string log = read_text(dir.file("state/io.lumadoc.Lumadoc/Lumadoc.log"));
    EXPECT_EQ(count_lines(dir.file("state/io.lumadoc.Lumadoc/Lumadoc.log"), "[lumadoc_lib][INFO] Lumadoc 0.2.1 started"), 2)
        << log;
    // ...and owns the single-instance name again: a second launch reaches it.
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc take_launch_paths json"}, limit));
    Child second = spawn({LUMADOC_APP, "later.pdf"}, env, dir.path(), dir.file("second.out"));
    EXPECT_EQ(wait_for_exit(second.pid, 30s), 0);
    // Sent while the new page may not have subscribed yet: held by the bridge, then delivered.
    ASSERT_TRUE(wait_for_line(probe_out(), {"emit lumadoc://open-paths"}, limit));
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc inspect_pdf_document json", dir.file("later.pdf")}, limit));
}

}  // namespace

namespace {

// Presses Return in the window with this title, as the keyboard would.
bool press_return(const char* title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window w = find_window(d, DefaultRootWindow(d), title);
    if (w) {
        // No window manager gives the dialog the focus: take it to it, as a click would.
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(200ms);
        KeyCode key = XKeysymToKeycode(d, XK_Return);
        XTestFakeKeyEvent(d, key, True, CurrentTime);
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        XFlush(d);
    }
    XCloseDisplay(d);
    return w != 0;
}

bool wait_for_window(const char* title, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        Display* d = XOpenDisplay(nullptr);
        bool found = d && find_window(d, DefaultRootWindow(d), title);
        if (d) XCloseDisplay(d);
        if (found) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

bool window_exists(const char* title) {
    Display* d = XOpenDisplay(nullptr);
    bool found = d && find_window(d, DefaultRootWindow(d), title);
    if (d) XCloseDisplay(d);
    return found;
}

// Acts on a dialog until it is gone (a busy machine may map it before it takes input), or until
// the window that the action leads to has appeared.
bool act_until_gone(const char* title, bool (*act)(const char*), const char* leads_to = nullptr) {
    for (int i = 0; i < 15; ++i) {
        if (!window_exists(title) || (leads_to && window_exists(leads_to))) return true;
        act(title);
        for (int j = 0; j < 10 && window_exists(title) && !(leads_to && window_exists(leads_to)); ++j)
            std::this_thread::sleep_for(100ms);
    }
    return !window_exists(title) || (leads_to && window_exists(leads_to));
}

TEST_F(WindowTest, MessageDialogsAnswerTheirButtons) {
    env.push_back(R"(LUMADOC_PROBE_SCRIPT=
        const b = window.__LUMADOC_BRIDGE__;
        const asked = await b.invoke("plugin:dialog|message", { message: "Move report.pdf to the Trash?",
          title: "Confirm move", kind: "warning", okLabel: "Move", cancelLabel: "Cancel" });
        const told = await b.invoke("plugin:dialog|message", { message: "Done", title: "Notice", kind: "info" });
        return { asked, told };)");
    first = spawn({LUMADOC_PROBE}, env, dir.path(), dir.file("app.out"));
    // The question is closed without choosing: that is a No.
    ASSERT_TRUE(wait_for_window("Confirm move", 40s));
    ASSERT_TRUE(act_until_gone("Confirm move", close_window));
    // The notice's only button is its default: Return chooses it.
    ASSERT_TRUE(wait_for_window("Notice", 20s));
    ASSERT_TRUE(act_until_gone("Notice", press_return));
    std::string line;
    ASSERT_TRUE(wait_for_line(probe_out(), {"page-script {"}, 20s, &line));
    EXPECT_NE(line.find(R"("asked":false)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("told":true)"), std::string::npos) << line;
}

}  // namespace

namespace {

TEST_F(WindowTest, SaveDialogAddsTheFiltersExtensionToANameTypedWithout) {
    env.push_back("LUMADOC_PROBE_SCRIPT=\n"
                  "const b = window.__LUMADOC_BRIDGE__;\n"
                  "const filters = [{ name: 'PDF Document', extensions: ['pdf'] }];\n"
                  "const fresh = await b.invoke('plugin:dialog|save', { title: 'Save merged', filters, defaultPath: '" +
                  dir.file("report") + "' });\n"
                  "return { fresh };");
    first = spawn({LUMADOC_PROBE}, env, dir.path(), dir.file("app.out"));
    ASSERT_TRUE(wait_for_window("Save merged", 40s));
    ASSERT_TRUE(act_until_gone("Save merged", press_return));
    std::string line;
    ASSERT_TRUE(wait_for_line(probe_out(), {"page-script {"}, 20s, &line));
    EXPECT_NE(line.find("\"fresh\":\"" + dir.file("report.pdf") + "\""), std::string::npos) << line;
}

}  // namespace

namespace {

using nlohmann::json;

// The result the page script reported, parsed.
json page_result(const std::string& probe, std::chrono::milliseconds limit) {
    std::string line;
    if (!wait_for_line(probe, {"page-script {"}, limit, &line)) return nullptr;
    return json::parse(line.substr(line.find('{')), nullptr, false);
}

// Each spoilt argument of each shell command: the call is refused with the shell's message, a
// JSON string, and the process goes on (a program command still answers afterwards).
TEST_F(WindowTest, ShellCommandsRefuseMalformedArgumentsAndTheProcessLives) {
    struct Target {
        const char* command;
        json base;  // valid arguments
        const char* key;
        std::vector<json> bad;  // a discarded value stands for the key left out
    };
    const json missing = json(json::value_t::discarded);
    const json huge = json::parse("18446744073709551616");
    const std::vector<json> integer = {"1", nullptr, json::array({1}), json::object(), huge, 1.5, -1, missing};
    const std::vector<json> text = {7, nullptr, json::array({"a"}), json::object({{"a", 1}}), huge, true, missing};
    const std::vector<Target> targets = {
        {"plugin:resources|close", {{"rid", 1}}, "rid", integer},
        {"plugin:updater|download_and_install", {{"rid", 1}}, "rid", integer},
        {"plugin:process|exit", {{"code", 0}}, "code", {"0", nullptr, json::array({0}), json::object(), huge, 2147483648ll, 0.5, missing}},
        {"plugin:opener|open_url", {{"url", "https://example.com/"}}, "url", text},
        {"plugin:opener|reveal_item_in_dir", {{"path", "/no/such/file"}}, "path", text},
        {"plugin:dialog|message", {{"message", "m"}}, "message", text},
        {"plugin:dialog|message", {{"message", "m"}}, "title", {7, json::array(), json::object()}},
        {"plugin:dialog|message", {{"message", "m"}}, "kind", {"loud", 3, json::array()}},
        {"plugin:dialog|message", {{"message", "m"}}, "okLabel", {7, json::object()}},
        {"plugin:dialog|message", {{"message", "m"}}, "cancelLabel", {false, json::array()}},
        {"plugin:dialog|open", json::object(), "multiple", {"yes", 1, json::array(), json::object(), huge}},
        {"plugin:dialog|open", json::object(), "directory", {"no", 0}},
        {"plugin:dialog|open", json::object(), "title", {7, json::array()}},
        {"plugin:dialog|open", json::object(), "defaultPath", {json::object(), 1}},
        {"plugin:dialog|open", json::object(), "filters",
         {"pdf", json::object(), json::array({7}), json::parse(R"([{"name":1,"extensions":["pdf"]}])"),
          json::parse(R"([{"name":"PDF","extensions":"pdf"}])"), json::parse(R"([{"name":"PDF"}])")}},
        {"plugin:dialog|save", json::object(), "defaultPath", {7, json::array(), huge}},
        {"plugin:dialog|save", json::object(), "filters", {"pdf", json::parse(R"([{"extensions":["pdf"]}])")}},
        {"plugin:updater|check", {{"timeout", 1000}}, "timeout", {"1000", json::array(), json::object(), -5, 1.5, huge}},
    };
    json rows = json::array();
    for (const auto& t : targets) {
        for (const auto& v : t.bad) {
            json args = t.base;
            if (v.is_discarded()) args.erase(t.key);
            else args[t.key] = v;
            rows.push_back({{"cmd", t.command}, {"args", args}, {"key", t.key}});
        }
    }
    // Commands without arguments still need an object for a body.
    for (const char* cmd : {"plugin:process|restart", "plugin:app|version", "plugin:window|title"}) {
        rows.push_back({{"cmd", cmd}, {"args", json::array({1})}, {"key", ""}});
        rows.push_back({{"cmd", cmd}, {"args", "text"}, {"key", ""}});
    }
    env.push_back("LUMADOC_PROBE_SCRIPT=\n"
                  "const b = window.__LUMADOC_BRIDGE__;\n"
                  "const rows = " + rows.dump() + ";\n"
                  "const answers = [];\n"
                  "for (const r of rows) {\n"
                  "  try { answers.push({ accepted: await b.invoke(r.cmd, r.args) }); }\n"
                  "  catch (e) { answers.push({ refused: e }); }\n"
                  "}\n"
                  "const settings = await b.invoke('get_settings', {});\n"
                  "return { answers, theme: settings.theme };");
    first = spawn({LUMADOC_PROBE}, env, dir.path(), dir.file("app.out"));
    json result = page_result(probe_out(), 60s);
    ASSERT_TRUE(result.is_object()) << "the page script never finished: the process ended or hung";
    ASSERT_EQ(result["answers"].size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const json& row = rows[i];
        const json& answer = result["answers"][i];
        SCOPED_TRACE(row.dump());
        ASSERT_TRUE(answer.contains("refused")) << answer.dump();
        const json& why = answer["refused"];
        ASSERT_TRUE(why.is_string()) << why.dump();
        std::string text = why.get<std::string>();
        std::string key = row["key"];
        if (key.empty()) {
            EXPECT_EQ(text, "invalid args for command " + row["cmd"].get<std::string>() + ": the body is not a JSON object");
        } else {
            EXPECT_EQ(text.rfind("invalid args `" + key + "` for command `" + row["cmd"].get<std::string>() + "`: ", 0), 0u)
                << text;
        }
    }
    // One exact reason each for a missing key and for a wrong type.
    EXPECT_EQ(result["answers"][7]["refused"],
              "invalid args `rid` for command `plugin:resources|close`: command plugin:resources|close missing "
              "required key rid");
    EXPECT_EQ(result["answers"][0]["refused"],
              "invalid args `rid` for command `plugin:resources|close`: invalid type: string \"1\", expected u32");
    EXPECT_EQ(result["theme"], "light");
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the application ended";
}

// The main frame shows our own pages only: a blob: or blank document made by the page is
// refused, so IPC and events keep working.
TEST_F(WindowTest, TheMainFrameCannotLeaveOurOrigin) {
    env.push_back(R"js(LUMADOC_PROBE_SCRIPT=
        const b = window.__LUMADOC_BRIDGE__;
        const pause = () => new Promise((r) => setTimeout(r, 1500));
        const away = URL.createObjectURL(new Blob(["<p>elsewhere</p>"], { type: "text/html" }));
        location.href = away;
        await pause();
        const afterBlob = location.href;
        location.href = "about:blank";
        await pause();
        const afterBlank = location.href;
        // Inside the page, blob: URLs stay usable: fetches, workers, images.
        const text = await (await fetch(URL.createObjectURL(new Blob(["inside"])))).text();
        const worker = new Worker(URL.createObjectURL(new Blob(["postMessage(42)"], { type: "text/javascript" })));
        const fromWorker = await new Promise((r) => { worker.onmessage = (e) => r(e.data); setTimeout(() => r(0), 5000); });
        const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"></svg>';
        const img = new Image();
        img.src = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
        const width = await new Promise((r) => { img.onload = () => r(img.naturalWidth); img.onerror = () => r(-1); });
        const settings = await b.invoke("get_settings", {});
        return { afterBlob, afterBlank, text, fromWorker, width, theme: settings.theme };)js");
    first = spawn({LUMADOC_PROBE}, env, dir.path(), dir.file("app.out"));
    json result = page_result(probe_out(), 40s);
    ASSERT_TRUE(result.is_object()) << "the page script ended with its document";
    EXPECT_EQ(result["afterBlob"].get<std::string>().rfind("lumadoc://localhost/", 0), 0u) << result.dump();
    EXPECT_EQ(result["afterBlank"].get<std::string>().rfind("lumadoc://localhost/", 0), 0u) << result.dump();
    EXPECT_EQ(result["text"], "inside");
    EXPECT_EQ(result["fromWorker"], 42);
    EXPECT_EQ(result["width"], 3);
    EXPECT_EQ(result["theme"], "light");
    EXPECT_TRUE(wait_for_line(probe_out(), {"navigation-refused blob:lumadoc://localhost/"}, 5s));
}

// A settings file that is a FIFO would block the start-up for good: the defaults instead.
TEST_F(WindowTest, ASettingsFifoDoesNotHoldUpTheStart) {
    ASSERT_EQ(lumadoc::testkit::run_command("mkdir -p " + dir.file("config/io.lumadoc.Lumadoc")).status, 0);
    ASSERT_EQ(mkfifo(dir.file("config/io.lumadoc.Lumadoc/settings.json").c_str(), 0600), 0);
    first = spawn({LUMADOC_PROBE}, env, dir.path(), dir.file("app.out"));
    ASSERT_TRUE(wait_for_line(probe_out(), {"shown main"}, 40s));
    std::string line;
    ASSERT_TRUE(wait_for_line(probe_out(), {"ipc get_settings json {"}, 40s, &line));
    EXPECT_NE(line.find("\"theme\":\"light\""), std::string::npos) << line;
}

}  // namespace

namespace {

// Hidden temporary files of atomic writes in the folder.
std::vector<std::string> temp_files_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& name : lumadoc::testkit::entries_of(dir))
        if (name.front() == '.' && name.find(".lumadoc-") != std::string::npos && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            out.push_back(name);
    return out;
}

// Closing the window while a split runs: the split's temporary files go with the process, and
// nothing half-done is renamed into place.
TEST_F(WindowTest, AQuitDuringASplitLeavesNoTemporaryFile) {
    std::vector<std::string> pages(8000);
    for (size_t i = 0; i < pages.size(); ++i) pages[i] = "page " + std::to_string(i + 1);
    lumadoc::testkit::write_file(dir.file("book.pdf"), lumadoc::testkit::text_pdf(pages));
    const std::string out = dir.file("chunks");
    env.push_back("LUMADOC_PROBE_SCRIPT=\n"
                  "const b = window.__LUMADOC_BRIDGE__;\n"
                  "b.invoke('split_pdf_document', " +
                  json({{"inputPath", dir.file("book.pdf")}, {"chunkSize", 1}, {"outputDir", out}}).dump() +
                  ").catch(() => {});\n"
                  "return { started: true };");
    first = spawn({LUMADOC_PROBE}, env, dir.path(), dir.file("app.out"));
    ASSERT_TRUE(page_result(probe_out(), 40s).is_object());
    // The split is under way once its first chunks wait under temporary names.
    for (int i = 0; i < 300 && temp_files_in(out).size() < 20; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GE(temp_files_in(out).size(), 20u) << "the split never got going";

    ASSERT_TRUE(close_window("Lumadoc"));
    EXPECT_EQ(wait_for_exit(first.pid, 20s), 0);
    first.pid = -1;
    EXPECT_EQ(count_lines(probe_out(), "ipc split_pdf_document"), 0) << "the split ended before the quit";
    const std::vector<std::string> left = temp_files_in(out);
    ASSERT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
    // Whatever stands under a chunk's name is a whole document.
    for (const auto& name : lumadoc::testkit::entries_of(out))
        EXPECT_TRUE(lumadoc::testkit::qpdf_check_ok(out + "/" + name)) << name;
}

// A logout, a shutdown or `kill` (SIGTERM), Control-C (SIGINT) or a closed terminal (SIGHUP)
// while a long merge writes ends the window as closing it does: status 0, no temporary file left,
// and the target absent or a whole document.
TEST_F(WindowTest, AQuitSignalDuringAMergeEndsLikeAQuitAndLeavesNoTemporaryFile) {
    // Large enough that its temporary file stands for a good half second.
    std::vector<std::string> pages(10000);
    for (size_t i = 0; i < pages.size(); ++i) pages[i] = "page " + std::to_string(i + 1);
    const std::string book = lumadoc::testkit::text_pdf(pages);
    json inputs = json::array();
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}) {
        lumadoc::testkit::write_file(dir.file(name), book);
        inputs.push_back(dir.file(name));
    }
    const std::vector<std::string> base_env = env;
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signum));
        const std::string out = dir.file("out-" + std::to_string(signum)), target = out + "/merged.pdf";
        env = base_env;
        env.push_back("LUMADOC_PROBE_SCRIPT=\n"
                      "const b = window.__LUMADOC_BRIDGE__;\n"
                      "b.invoke('merge_pdf_files', " +
                      json({{"inputPaths", inputs}, {"outputPath", target}}).dump() +
                      ").catch(() => {});\n"
                      "return { started: true };");
        const int calls_before = count_lines(probe_out(), "page-script {");
        wait_for_name_released();
        first = spawn({LUMADOC_PROBE}, env, dir.path(), dir.file("app.out"));
        for (int i = 0; i < 400 && count_lines(probe_out(), "page-script {") == calls_before; ++i)
            std::this_thread::sleep_for(100ms);
        // The merge is writing once its temporary file stands beside the target.
        for (int i = 0; i < 1500 && temp_files_in(out).empty(); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_FALSE(temp_files_in(out).empty()) << "the merge never started writing";

        ASSERT_EQ(kill(first.pid, signum), 0);
        EXPECT_EQ(wait_for_exit(first.pid, 20s), 0);
        first.pid = -1;
        EXPECT_EQ(count_lines(probe_out(), "ipc merge_pdf_files"), 0) << "the merge ended before the signal";
        const std::vector<std::string> left = temp_files_in(out);
        EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
        if (lumadoc::testkit::path_exists(target)) {
            EXPECT_TRUE(lumadoc::testkit::qpdf_check_ok(target));
        }
    }
}

}  // namespace
