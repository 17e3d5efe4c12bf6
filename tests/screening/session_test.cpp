// Screening sessions with the real runtime on Xvfb: the pool, navigation, stop, failures and restarts.
#include "screening/session.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>

#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

// After gtest, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

// fontconfig keeps a little of the configuration it parses on first use (through pango, for the slide
// counter) for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace glyphwick::screening {
namespace {

using namespace std::chrono_literals;

// Each case runs a request through NormalizeStartRequest and checks every field. In the first, the
// names {"a", "", "b", "a"} come back as {"a", "b"}: the blank is dropped and the repeated "a"
// keeps only its first place. In the second, index 5 is past the end of two names and becomes 0,
// pool 0 becomes 3, and an empty animation becomes "crossfade". In the third, -1 and -4 become 0
// and 3. In the last, index 2 fits three names and an unknown animation "x" is kept unchanged.
TEST(StartRequests, Normalise) {
    struct Case {
        StartRequest in;
        std::vector<std::string> names;
        int index, pool;
        std::string animation;
        // Cases that give no colour expect white, which is what an empty, named ("red") or
        // malformed ("#12345g") colour falls back to.
        std::string colour = "#ffffff";
    };
    // The request's fields are given by position: scene names, start index, pool size, animation,
    // text colour.
    for (const auto& c : std::initializer_list<Case>{
             {{{"a", "", "b", "a"}, 0, 2, "slide-left", "#12abEF"}, {"a", "b"}, 0, 2, "slide-left", "#12abEF"},
             {{{"a", "b"}, 5, 0, "", ""}, {"a", "b"}, 0, 3, "crossfade"},
             {{{"a", "b"}, -1, -4, "fade", "red"}, {"a", "b"}, 0, 3, "fade"},
             {{{"a", "b", "c"}, 2, 9, "x", "#12345g"}, {"a", "b", "c"}, 2, 9, "x"},
         }) {
        auto got = NormalizeStartRequest(c.in);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->SceneNames, c.names);
        EXPECT_EQ(got->StartIndex, c.index);
        EXPECT_EQ(got->PoolSize, c.pool);
        EXPECT_EQ(got->Animation, c.animation);
        EXPECT_EQ(got->TextColor, c.colour);
    }
    // A request whose names are all blank is an error rather than a session with no scenes.
    EXPECT_EQ(NormalizeStartRequest({{"", ""}, 0, 0, "", ""}).error().Message(), "至少选择一个场景才能开始放映");
}

// ParseColour accepts '#' followed by exactly six hex digits, in either case, after surrounding
// blanks are trimmed. "#12abEF" gives 0x12abef; the short "#fff", a missing '#', a non-hex 'g' and
// the empty string all give no value.
TEST(StartRequests, Colours) {
    struct Case {
        std::string_view in;
        std::optional<std::uint32_t> want;
    };
    for (auto [in, want] : std::initializer_list<Case>{{"#000000", 0u},
                                                       {"#12abEF", 0x12abefu},
                                                       {" #ffffff ", 0xffffffu},
                                                       {"#fff", std::nullopt},
                                                       {"12abef0", std::nullopt},
                                                       {"#12345g", std::nullopt},
                                                       {"", std::nullopt}})
        EXPECT_EQ(ParseColour(in), want) << in;
}

// The dump is compared as text, so both the key order and the difference between the null
// sceneNames and the empty failedSceneNames array are part of what is checked.
TEST(SessionStates, JsonHasNullNamesWhenEmpty) {
    auto idle = ToJson(SessionState{});
    EXPECT_TRUE(idle["sceneNames"].is_null());
    EXPECT_EQ(idle.dump(), R"({"active":false,"sceneNames":null,"currentIndex":0,"currentSceneName":"","poolSize":0,)"
                           R"("animation":"","failedSceneNames":[]})");
}

// A RunController with a single piece of state, `running`. Tests set it to make IsRunning report a
// run in progress; SaveAndRun succeeds without doing anything, and Stop reports that nothing was
// stopped.
struct NoRuns final : runctl::RunController {
    Status SaveAndRun(std::string_view, std::string_view) override { return {}; }
    Result<bool> Stop() override { return false; }
    bool IsRunning() override { return running; }
    bool running = false;
    void Shutdown() override {}
};

// Collects what the session reports, from whichever thread.
struct Reports {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> errors;
    std::vector<SessionState> states;
    // Counts OnStopped calls. Each stop also appends the final state to `states`, so
    // `states.back()` after a stop is the stopped state.
    int stopped = 0;

    // The callbacks capture `this`, so this object must outlive any session that holds them. In
    // Fixture, `reports` is declared before `service`, so it is destroyed after it.
    Callbacks callbacks() {
        Callbacks c;
        // Each callback copies what it needs into the vectors under `mu`. The session's threads
        // can report while a test thread is reading or waiting.
        c.OnError = [this](const Error& e) { add([&] { errors.push_back(e.Message()); }); };
        c.OnStateChanged = [this](const SessionState& s) { add([&] { states.push_back(s); }); };
        c.OnStopped = [this](const SessionState& s) {
            add([&] {
                states.push_back(s);
                ++stopped;
            });
        };
        return c;
    }
    template <typename F>
    void add(F f) {
        // The change is made and waiters are woken while the lock is held, so a waiter never sees
        // a half-made change.
        std::lock_guard lock(mu);
        f();
        cv.notify_all();
    }
    template <typename P>
    bool waitFor(P p) {
        // The predicate is evaluated with `mu` held, so it can read the vectors directly. After
        // 120 s it returns false, which the callers' ASSERTs turn into a failure instead of a
        // hang.
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 120s, p);
    }
};

// Signal 0 sends nothing and only checks that the pid exists. A process that has exited but has
// not yet been reaped still passes, so a false result also means it was waited for.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

struct Fixture {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    testing::FakeWorkspaces workspaces;
    NoRuns runs;
    Reports reports;
    // Ours, so an X error (a window gone between two requests) is a value, not the end of the test.
    std::unique_ptr<x11::Connection> conn;
    Display* dpy = nullptr;
    std::unique_ptr<ScreeningSession> service;

    // The display must exist before the session or the X connection is made. The runtime and
    // workspace path are filled in before the session is built from them. `.value()` ends the test
    // at once if the connection cannot be opened.
    explicit Fixture(Timing timing = {}) {
        testing::EnsureXvfb();
        locations.runtime = testing::SharedRuntime();
        workspaces.current = root / "Scripts/工作区";
        service = std::make_unique<ScreeningSession>(workspaces, locations, testing::SharedLauncher(), runs, reports.callbacks(), timing);
        conn = x11::Connection::Open().value();
        dpy = conn->Dpy();
    }
    // The session is released before any member, so its slides and threads end while the
    // connection, reports and other objects it was given still exist.
    ~Fixture() { service.reset(); }
    // A figure whose window is titled with the scene's name.
    void scene(const std::string& name, std::string code = {}) {
        // The default script draws a line, sets the window title to the scene's name and blocks in
        // show(). The focused window's title therefore tells which scene's slide has the focus.
        // The name is pasted inside a quoted Python string, so it must not contain a single quote.
        if (code.empty())
            code = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\n"
                   "plt.gcf().canvas.manager.set_window_title('" + name + "')\nplt.show()\n";
        // Each scene is its own directory holding main.py under the current workspace.
        testing::WriteFile(workspaces.current / name / "main.py", code);
    }
    // What the session reported as errors, for a failure's message.
    std::string errorsText() {
        // Session threads may still be appending errors, so the list is read under the same lock.
        std::lock_guard lock(reports.mu);
        std::string text;
        for (const auto& e : reports.errors)
            text += "\n  error: " + e;
        return text;
    }
    // The title and geometry of the window that has the focus.
    std::string activeTitle() {
        Window focus = 0;
        int revert = 0;
        // XGetInputFocus can return None (0) or PointerRoot (1) instead of a real window, which is
        // why the title is fetched only when the result is greater than 1.
        XGetInputFocus(dpy, &focus, &revert);
        char* name = nullptr;
        std::string title;
        // XFetchName allocates the name, which must be freed with XFree. A window with no name
        // leaves the title empty.
        if (focus > 1 && XFetchName(dpy, focus, &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }
    XWindowAttributes activeAttributes() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        XWindowAttributes attrs{};
        // The slide tests compare this with the full 1920×1080 screen at the origin.
        XGetWindowAttributes(dpy, focus, &attrs);
        return attrs;
    }
    // Waits for the focus to reach the slide of that scene (a guard, not a measurement).
    bool shows(const std::string& name) {
        // 1200 polls at 50 ms each means it gives up after about 60 s.
        for (int i = 0; i < 1200; ++i) {
            if (activeTitle() == name)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The focus is on that slide and no move is under way, so the next key is not dropped.
    bool settlesOn(const std::string& name) {
        // A press that arrives during a move is dropped, so the next key is sent only once the
        // move has ended, not just once the title matches.
        return eventually([&] { return !service->Moving() && activeTitle() == name; });
    }
    // Our own marks: top-level windows that no window manager manages, mapped.
    std::vector<XWindowAttributes> marks() {
        std::vector<XWindowAttributes> found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        // If the tree cannot be queried, no marks are reported. `children` can be null when there
        // are none, hence the check before XFree.
        if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n))
            return found;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes attrs{};
            // Only override-redirect windows that are currently viewable count. A mark that has
            // been unmapped or destroyed drops out.
            if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.override_redirect && attrs.map_state == IsViewable)
                found.push_back(attrs);
        }
        if (children)
            XFree(children);
        return found;
    }
    bool curtainShown() {
        auto all = marks();
        // The curtain is recognised as a mark exactly the size of the screen.
        return std::ranges::any_of(all, [](const auto& a) { return a.width == 1920 && a.height == 1080; });
    }
    bool counterShown() {
        auto all = marks();
        // The counter is recognised as a small mark (under 400×200) whose left edge lies beyond x
        // = 1500, near the right side of the 1920-wide screen.
        return std::ranges::any_of(all, [](const auto& a) { return a.width < 400 && a.height < 200 && a.x > 1500; });
    }
    bool poolOf(std::size_t n) {
        // Polls until the session reports exactly n slide processes.
        return eventually([&] { return service->ProcessIds().size() == n; });
    }
    // Polls what no callback announces (a guard against hangs, not a measurement).
    template <typename P>
    static bool eventually(P p) {
        // 2400 polls at 50 ms each means about 120 s, the same limit as Reports::waitFor.
        for (int i = 0; i < 2400; ++i) {
            if (p())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

// With a pool of 3 starting at "a", the first pool is a, b and c. Next should keep all three and
// add d, making 4. Previous should restore exactly the first set, with the same pids, so "a" came
// back warm and d was retired.
TEST(Session, PoolKeepsTheSlideJustLeftAndStepsBothWays) {
    Fixture f;
    for (auto n : {"a", "b", "c", "d", "e"})
        f.scene(n);
    auto started = f.service->Start({{"a", "b", "c", "d", "e"}, 0, 3, "crossfade", ""});
    ASSERT_TRUE(started.has_value()) << started.error().Message();
    EXPECT_TRUE(started->Active);
    EXPECT_EQ(started->CurrentSceneName, "a");
    ASSERT_TRUE(f.shows("a"));
    auto attrs = f.activeAttributes();
    EXPECT_EQ(attrs.x, 0);
    EXPECT_EQ(attrs.y, 0);
    EXPECT_EQ(attrs.width, 1920);
    EXPECT_EQ(attrs.height, 1080);
    ASSERT_TRUE(f.poolOf(3));
    auto ids = f.service->ProcessIds();
    // The pids, not just the count, are kept, because a restarted slide would have a new pid.
    const std::set<pid_t> first(ids.begin(), ids.end());
    auto pool = [&] {
        auto now = f.service->ProcessIds();
        return std::set<pid_t>(now.begin(), now.end());
    };

    // Forward: a stays warm beside b, c and the newly started d.
    ASSERT_TRUE(f.service->Next().has_value());
    ASSERT_TRUE(f.settlesOn("b"));
    ASSERT_TRUE(Fixture::eventually([&] {
        auto now = pool();
        // std::includes needs sorted ranges, which the sets provide. It checks that every original
        // pid is still running.
        return now.size() == 4 && std::includes(now.begin(), now.end(), first.begin(), first.end());
    }));
    // Back: the same a comes up again (not a cold start) and d retires.
    ASSERT_TRUE(f.service->Previous().has_value());
    ASSERT_TRUE(f.settlesOn("a"));
    EXPECT_TRUE(Fixture::eventually([&] { return pool() == first; }));
    // Nothing before the first page.
    ASSERT_TRUE(f.service->Previous().has_value());
    EXPECT_TRUE(f.settlesOn("a"));

    // Index 4 is the last of the five pages.
    auto jumped = f.service->GoTo(4);
    ASSERT_TRUE(jumped.has_value()) << jumped.error().Message();
    ASSERT_TRUE(f.settlesOn("e"));
    // 5 is one past the end and -1 is below the start. Both must be refused with a message naming
    // the page and the range 0 to 4, without starting a move or changing the current index.
    for (int bad : {5, -1}) {
        auto refused = f.service->GoTo(bad);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().Message(), fmt::format("页码 {} 超出范围：放映共 5 页，页码从 0 到 4", bad));
        EXPECT_FALSE(f.service->Moving());
        EXPECT_EQ(f.service->State().CurrentIndex, 4);
    }

    // Stopping must end every process of the first pool. A second Stop, and any navigation
    // afterwards, report that there is no session.
    auto stop = f.service->Stop();
    EXPECT_TRUE(stop.Handled);
    EXPECT_EQ(stop.Message, "放映已停止");
    EXPECT_TRUE(f.service->ProcessIds().empty());
    for (pid_t p : first)
        EXPECT_FALSE(alive(p)) << p;
    auto last = f.service->State();
    EXPECT_FALSE(last.Active);
    EXPECT_EQ(f.service->Stop().Message, "当前没有放映会话");
    EXPECT_EQ(f.service->GoTo(0).error().Message(), "当前没有放映会话");
}

// The keys a presenter's remote and keyboard send, in the slide that has the focus.
TEST(Session, PresenterKeysMoveAndJump) {
    Fixture f;
    const std::vector<std::string> names{"a", "b", "c", "d", "e"};
    for (const auto& n : names)
        f.scene(n);
    ASSERT_TRUE(f.service->Start({names, 0, 3, "crossfade", ""}).has_value());
    ASSERT_TRUE(f.settlesOn("a"));
    struct Step {
        std::string keys, shows;
    };
    // From "a": Next, Right, space and Down step forward; Prior, Left, Up and BackSpace step back.
    // Digits then Return jump to that one-based page, so "4 Return" reaches index 3, "d". "9
    // Return" is past the 5 pages and stays on "e". A bare Return steps forward like Next, taking
    // "a" to "b".
    for (const auto& [keys, shows] : std::initializer_list<Step>{
             {"Next", "b"},      {"Right", "c"},    {"Prior", "b"},     {"Left", "a"},  {"space", "b"},
             {"Down", "c"},      {"Up", "b"},       {"BackSpace", "a"}, {"4 Return", "d"}, {"Home", "a"},
             {"End", "e"},       {"9 Return", "e"},  {"1 Return", "a"}, {"Return", "b"},
         }) {
        // xdotool sends the keys to the window that has the focus. A nonzero status means the keys
        // were not sent.
        ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
        // On failure, the message shows the keys, where the focus actually is and what the session
        // reported as errors.
        ASSERT_TRUE(f.settlesOn(shows)) << keys << " → " << f.activeTitle() << f.errorsText();
        EXPECT_EQ(f.service->State().CurrentSceneName, shows) << keys;
    }
    // A page that does not exist leaves the slide where it is; Escape ends the session.
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    // Escape is not confirmed by the title. The test waits for the session's own stop report.
    ASSERT_TRUE(f.reports.waitFor([&] { return f.reports.stopped == 1; }));
    EXPECT_TRUE(f.service->ProcessIds().empty());
}

// A figure that listens for keys keeps every key that is not the session's, and matplotlib's own
// bindings (q quits, c goes back a view) no longer touch the slide; B and W cover it and lift it.
TEST(Session, KeysOfTheFigureCurtainAndCounter) {
    Fixture f;
    // The figure appends every key it receives to its title after "k:". The title therefore shows
    // exactly which keys reached the figure, and in what order.
    f.scene("k", "import matplotlib.pyplot as plt\nfig = plt.figure()\nplt.plot([0, 1], [0, 1])\nseen = []\n"
                 "def on_key(event):\n    seen.append(event.key)\n"
                 "    fig.canvas.manager.set_window_title('k:' + ''.join(seen))\n"
                 "fig.canvas.mpl_connect('key_press_event', on_key)\n"
                 "fig.canvas.manager.set_window_title('k:')\nplt.show()\n");
    f.scene("z");
    ASSERT_TRUE(f.service->Start({{"k", "z"}, 0, 3, "crossfade", "#102030"}).has_value());
    ASSERT_TRUE(f.settlesOn("k:"));
    ASSERT_TRUE(f.poolOf(2));
    // Kept to show later that "q" did not end the figure's process.
    const auto pids = f.service->ProcessIds();

    // "b" toggles the curtain: the first press shows it, the second lifts it.
    ASSERT_EQ(std::system("xdotool key b"), 0);
    EXPECT_TRUE(Fixture::eventually([&] { return f.curtainShown(); }));
    ASSERT_EQ(std::system("xdotool key b"), 0);
    EXPECT_TRUE(Fixture::eventually([&] { return !f.curtainShown(); }));
    // "w" raises the curtain, while "x", "q" and "c" reach the figure, which is why the title
    // becomes "k:xqc". The session's own keys never appear in the title.
    ASSERT_EQ(std::system("xdotool key w x q c"), 0);
    EXPECT_TRUE(Fixture::eventually([&] { return f.curtainShown(); }));
    ASSERT_TRUE(f.shows("k:xqc"));
    EXPECT_EQ(f.service->ProcessIds(), pids);
    EXPECT_TRUE(f.service->State().Active);
    // The second "w" lifts the curtain. "g" shows the counter, which is then expected to disappear
    // without another key.
    ASSERT_EQ(std::system("xdotool key w g"), 0);
    EXPECT_TRUE(Fixture::eventually([&] { return !f.curtainShown() && f.counterShown(); }));
    EXPECT_TRUE(Fixture::eventually([&] { return !f.counterShown(); }));
    // Moving to "z" and back still finds the same figure, with its recorded keys intact.
    ASSERT_EQ(std::system("xdotool key Next"), 0);
    ASSERT_TRUE(f.settlesOn("z"));
    ASSERT_EQ(std::system("xdotool key Prior"), 0);
    ASSERT_TRUE(f.settlesOn("k:xqc"));
    f.service->Stop();
    EXPECT_FALSE(f.curtainShown());
}

// The processes whose parent is this test, zombies included.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    // Entries that are not processes, or that exit before their stat file is read, fail the
    // getline and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // The command name sits in parentheses and may itself contain ')' or spaces, so fields are
        // read only after the last ')'.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // The +2 skips the ") " separator. The next two fields are the state letter and the parent
        // pid.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid())
            children.push_back(std::stoi(entry.path().filename().string()));
    }
    return children;
}

TEST(Rehearsal, StatusFollowsTheSlowThreshold) {
    // The threshold is inclusive: exactly kSlowRehearsal is still "ready", and 1 ms more is
    // "slow".
    EXPECT_EQ(RehearsalStatus(0ms), "ready");
    EXPECT_EQ(RehearsalStatus(kSlowRehearsal), "ready");
    EXPECT_EQ(RehearsalStatus(kSlowRehearsal + 1ms), "slow");
}

TEST(Rehearsal, ReportsEachSceneAndLeavesNoProcess) {
    Fixture f;
    f.scene("good");
    f.scene("zero", "import matplotlib.pyplot as plt\nx = 1/0\nplt.show()\n");
    f.scene("quiet", "print('no figure')\n");
    struct Case {
        std::string scene;
        std::vector<std::string> statuses;
        std::string error;
    };
    // A good scene may be "ready" or "slow" depending on the machine. The Python exception's final
    // line is expected as the error. A script that ends without a window, or a scene that does not
    // exist, fails, the latter with some non-empty message.
    const std::vector<Case> cases = {
        {"good", {"ready", "slow"}, ""},
        {"zero", {"failed"}, "ZeroDivisionError: division by zero"},
        {"quiet", {"failed"}, "脚本结束前没有显示窗口"},
        {"missing", {"failed"}, ""},
    };
    // Compared after every rehearsal. Since Children lists zombies too, an exited rehearsal that
    // was not reaped would show up as a difference.
    const auto before = Children();  // Xvfb
    for (const auto& c : cases) {
        auto result = f.service->Rehearse(c.scene);
        ASSERT_TRUE(result.has_value()) << c.scene << ": " << result.error().Message();
        EXPECT_NE(std::ranges::find(c.statuses, result->Status), c.statuses.end()) << c.scene << ": " << result->Status;
        // A failure without an expected text must still carry some error. A success must report a
        // positive start time.
        if (!c.error.empty())
            EXPECT_EQ(result->Error, c.error) << c.scene;
        else if (result->Status == "failed")
            EXPECT_FALSE(result->Error.empty()) << c.scene;
        else
            EXPECT_GT(result->StartMillis, 0) << c.scene;
        EXPECT_EQ(Children(), before) << c.scene;
    }
    // Nothing of the rehearsal stays on the screen either.
    EXPECT_EQ(f.activeTitle(), "");
}

TEST(Rehearsal, RefusedWhileARunOrASessionIsActiveAndForBadNames) {
    Fixture f;
    f.scene("a");
    // A name containing a path step is refused before anything runs.
    EXPECT_FALSE(f.service->Rehearse("../a").has_value());
    // The run flag is cleared again before Start, so the refusal while a session is active is not
    // caused by the run.
    f.runs.running = true;
    auto duringRun = f.service->Rehearse("a");
    ASSERT_FALSE(duringRun.has_value());
    EXPECT_EQ(duringRun.error().Message(), "正在运行，无法预演");
    f.runs.running = false;
    ASSERT_TRUE(f.service->Start({{"a"}, 0, 1, "", ""}).has_value());
    auto duringSession = f.service->Rehearse("a");
    ASSERT_FALSE(duringSession.has_value());
    EXPECT_EQ(duringSession.error().Message(), "放映进行中，无法预演");
    f.service->Stop();
}

TEST(Session, StopKillsSlidesThatAreStillBeingReleased) {
    Fixture f;
    for (auto n : {"a", "b", "c"})
        f.scene(n);
    // With a pool of 1, each step leaves the previous slide waiting out its release delay rather
    // than staying in the pool.
    ASSERT_TRUE(f.service->Start({{"a", "b", "c"}, 0, 1, "crossfade", ""}).has_value());
    ASSERT_TRUE(f.settlesOn("a"));
    ASSERT_TRUE(f.poolOf(1));
    pid_t a = f.service->ProcessIds().front();
    ASSERT_TRUE(f.service->Next().has_value());
    ASSERT_TRUE(f.settlesOn("b"));
    ASSERT_TRUE(f.service->Next().has_value());
    ASSERT_TRUE(f.settlesOn("c"));
    // a, two steps behind, now waits out its release time; a stop must not leave it behind.
    f.service->Stop();
    EXPECT_FALSE(alive(a));
    EXPECT_TRUE(f.service->ProcessIds().empty());
}

TEST(Session, AFailingSceneIsGivenUpAfterTwoQuickFailures) {
    Fixture f;
    // The script fails at once, before any window exists.
    f.scene("bad", "raise RuntimeError('broken')\n");
    ASSERT_TRUE(f.service->Start({{"bad"}, 0, 1, "", ""}).has_value());
    // Waits on the most recently reported state, which lists "bad" as failed once the session
    // gives it up.
    ASSERT_TRUE(f.reports.waitFor([&] {
        return !f.reports.states.empty() && f.reports.states.back().FailedSceneNames == std::vector<std::string>{"bad"};
    }));
    EXPECT_TRUE(f.poolOf(0));
    // Held to the end so that callbacks cannot change the errors while they are read. Exactly two
    // failures are expected before the session gives up.
    std::lock_guard lock(f.reports.mu);
    ASSERT_EQ(f.reports.errors.size(), 2u);
    EXPECT_TRUE(f.reports.errors[0].starts_with("bad 放映失败: RuntimeError")) << f.reports.errors[0];
}

TEST(Session, EscapeInASlideEndsTheSession) {
    Fixture f;
    f.scene("a");
    ASSERT_TRUE(f.service->Start({{"a"}, 0, 3, "", ""}).has_value());
    ASSERT_TRUE(f.shows("a"));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    ASSERT_TRUE(f.reports.waitFor([&] { return f.reports.stopped == 1; }));
    EXPECT_TRUE(f.service->ProcessIds().empty());
    EXPECT_FALSE(f.service->State().Active);
}

TEST(Session, ASlideClosedByHandIsStartedAgain) {
    Fixture f;
    f.scene("a");
    ASSERT_TRUE(f.service->Start({{"a"}, 0, 1, "", ""}).has_value());
    ASSERT_TRUE(f.shows("a"));
    ASSERT_TRUE(f.poolOf(1));
    pid_t before = f.service->ProcessIds().front();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(f.dpy, &focus, &revert);
    auto* c = x11::ThisThread().value();
    // The slide's window is closed through the test's own X connection, as a user closing it
    // would.
    auto closed = x11::Close(*c, focus);
    ASSERT_TRUE(closed.has_value()) << closed.error().Message();
    // The session should start a fresh process for the same scene, seen as a new pid, without
    // marking the scene failed.
    ASSERT_TRUE(Fixture::eventually([&] {
        auto ids = f.service->ProcessIds();
        return ids.size() == 1 && ids.front() != before;
    }));
    EXPECT_TRUE(f.shows("a"));
    EXPECT_TRUE(f.service->State().FailedSceneNames.empty());
}

// The threads of this process (the session's sequence, the menu's, the grab's and every watcher).
std::size_t Threads() {
    // Each entry in /proc/self/task is one thread of this process.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator{}));
}

// Moves and stops from several threads at once, a stop in the middle of a move, and a session ended
// by its destruction with moves, marks and retiring slides still queued: nothing is lost or left.
TEST(Session, MovesAndStopsFromManyThreadsLeaveNoProcessNorThread) {
    Fixture f;
    const std::vector<std::string> names{"a", "b", "c", "d"};
    for (const auto& n : names)
        f.scene(n);
    // A first session, so what the launcher keeps for the life of the process exists before counting.
    ASSERT_TRUE(f.service->Start({names, 0, 2, "crossfade", ""}).has_value());
    ASSERT_TRUE(f.settlesOn("a"));
    f.service->Stop();
    const auto children = Children();
    const auto threads = Threads();

    // A separate session sharing the fixture's objects, so that it can be destroyed mid-work while
    // the fixture's own session stays idle.
    auto session = std::make_unique<ScreeningSession>(f.workspaces, f.locations, testing::SharedLauncher(), f.runs,
                                                      f.reports.callbacks(), Timing{});
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(session->Start({names, 0, 2, "slide-left", ""}).has_value());
        ASSERT_TRUE(f.shows("a"));
        {
            // jthreads join when the block ends, so every press and the extra stop have finished
            // before the checks below.
            std::vector<std::jthread> presenters;
            for (int t = 0; t < 4; ++t)
                presenters.emplace_back([&, t] {
                    for (int i = 0; i < 12; ++i) {
                        // Each thread cycles through Next, Previous, GoTo and State, offset by t
                        // so that the threads mix operations. GoTo is reached only when (t + i) %
                        // 4 is 2, so it always asks for page 2. Results are ignored because
                        // presses after the stop fail.
                        switch ((t + i) % 4) {
                            case 0: (void)session->Next(); break;
                            case 1: (void)session->Previous(); break;
                            case 2: (void)session->GoTo((t + i) % 4); break;
                            case 3: (void)session->State(); break;
                        }
                        // Thread t waits 40·t ms between presses. Thread 1 finishes within about
                        // 480 ms, while threads 2 and 3 run to about 960 ms and 1440 ms, so the
                        // stop at 700 ms lands while they are still pressing.
                        std::this_thread::sleep_for(std::chrono::milliseconds(40 * t));
                    }
                });
            // A stop while the presses move the slides, from yet another thread.
            presenters.emplace_back([&] {
                std::this_thread::sleep_for(700ms);
                (void)session->Stop();
            });
        }
        (void)session->Stop();
        EXPECT_FALSE(session->State().Active) << round;
        EXPECT_TRUE(session->ProcessIds().empty()) << round;
        // Polled because processes may be reaped shortly after Stop returns.
        EXPECT_TRUE(Fixture::eventually([&] { return Children() == children; })) << round;
    }

    // Ended with work pending: a move, the curtain and counter, slides retiring on their delays.
    ASSERT_TRUE(session->Start({names, 0, 1, "crossfade", ""}).has_value());
    ASSERT_TRUE(f.shows("a"));
    ASSERT_TRUE(session->Next().has_value());
    // The first move must finish before the second press, or that press would be dropped.
    ASSERT_TRUE(Fixture::eventually([&] { return !session->Moving() && session->State().CurrentIndex == 1; }));
    ASSERT_TRUE(session->Next().has_value());
    const auto pids = session->ProcessIds();
    ASSERT_FALSE(pids.empty());
    // Destruction with a move and retirements pending must end every slide, reap every child and
    // join every thread it started.
    session.reset();
    for (pid_t p : pids)
        EXPECT_FALSE(alive(p)) << p;
    EXPECT_TRUE(Fixture::eventually([&] { return Children() == children; }));
    EXPECT_EQ(Threads(), threads);
}

}  // namespace
}  // namespace glyphwick::screening
