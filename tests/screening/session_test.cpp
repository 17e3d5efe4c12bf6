// Screening sessions with the real runtime on Xvfb: the pool, navigation, stop, failures and restarts.
#include "screening/session.h"

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

// After gtest, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace glyphwick::screening {
namespace {

using namespace std::chrono_literals;

TEST(StartRequests, Normalise) {
    struct Case {
        StartRequest in;
        std::vector<std::string> names;
        int index, pool;
        std::string animation;
    };
    for (const auto& c : std::initializer_list<Case>{
             {{{"a", "", "b", "a"}, 0, 2, "slide-left"}, {"a", "b"}, 0, 2, "slide-left"},
             {{{"a", "b"}, 5, 0, ""}, {"a", "b"}, 0, 3, "crossfade"},
             {{{"a", "b"}, -1, -4, "fade"}, {"a", "b"}, 0, 3, "fade"},
             {{{"a", "b", "c"}, 2, 9, "x"}, {"a", "b", "c"}, 2, 9, "x"},
         }) {
        auto got = NormalizeStartRequest(c.in);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->SceneNames, c.names);
        EXPECT_EQ(got->StartIndex, c.index);
        EXPECT_EQ(got->PoolSize, c.pool);
        EXPECT_EQ(got->Animation, c.animation);
    }
    EXPECT_EQ(NormalizeStartRequest({{"", ""}, 0, 0, ""}).error().Message(), "至少选择一个场景才能开始放映");
}

TEST(SessionStates, JsonHasNullNamesWhenEmpty) {
    auto idle = ToJson(SessionState{});
    EXPECT_TRUE(idle["sceneNames"].is_null());
    EXPECT_EQ(idle.dump(), R"({"active":false,"sceneNames":null,"currentIndex":0,"currentSceneName":"","poolSize":0,)"
                           R"("animation":"","failedSceneNames":[]})");
}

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
    int stopped = 0;

    Callbacks callbacks() {
        Callbacks c;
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
        std::lock_guard lock(mu);
        f();
        cv.notify_all();
    }
    template <typename P>
    bool waitFor(P p) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 120s, p);
    }
};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

struct Fixture {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    testing::FakeWorkspaces workspaces;
    NoRuns runs;
    Reports reports;
    Display* dpy = nullptr;
    std::unique_ptr<Service> service;

    explicit Fixture(Timing timing = {}) {
        testing::EnsureXvfb();
        locations.runtime = testing::SharedRuntime();
        workspaces.current = root / "Scripts/工作区";
        service = std::make_unique<Service>(workspaces, locations, testing::SharedLauncher(), runs, reports.callbacks(), timing);
        dpy = XOpenDisplay(nullptr);
    }
    ~Fixture() {
        service.reset();
        if (dpy)
            XCloseDisplay(dpy);
    }
    // A figure whose window is titled with the scene's name.
    void scene(const std::string& name, std::string code = {}) {
        if (code.empty())
            code = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\n"
                   "plt.gcf().canvas.manager.set_window_title('" + name + "')\nplt.show()\n";
        testing::WriteFile(workspaces.current / name / "main.py", code);
    }
    // The title and geometry of the window that has the focus.
    std::string activeTitle() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        char* name = nullptr;
        std::string title;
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
        XGetWindowAttributes(dpy, focus, &attrs);
        return attrs;
    }
    // Waits for the focus to reach the slide of that scene (a guard, not a measurement).
    bool shows(const std::string& name) {
        for (int i = 0; i < 1200; ++i) {
            if (activeTitle() == name)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool poolOf(std::size_t n) {
        return eventually([&] { return service->ProcessIds().size() == n; });
    }
    // Polls what no callback announces (a guard against hangs, not a measurement).
    template <typename P>
    static bool eventually(P p) {
        for (int i = 0; i < 2400; ++i) {
            if (p())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST(Session, PoolSlidesAndNavigation) {
    Fixture f;
    for (auto n : {"a", "b", "c", "d"})
        f.scene(n);
    auto started = f.service->Start({{"a", "b", "c", "d"}, 0, 3, "crossfade"});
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
    auto first = f.service->ProcessIds();

    ASSERT_TRUE(f.service->Next().has_value());
    ASSERT_TRUE(f.shows("b"));
    EXPECT_EQ(f.service->State().CurrentSceneName, "b");
    // a is released and d starts: after the release time a's process is gone.
    std::set<pid_t> now;
    auto kept = [&] { return std::count_if(first.begin(), first.end(), [&](pid_t p) { return now.contains(p); }); };
    EXPECT_TRUE(Fixture::eventually([&] {
        auto ids = f.service->ProcessIds();
        now = std::set<pid_t>(ids.begin(), ids.end());
        return now.size() == 3 && kept() == 2;
    })) << now.size() << " processes, " << kept() << " of the first pool";

    auto stop = f.service->Stop();
    EXPECT_TRUE(stop.Handled);
    EXPECT_EQ(stop.Message, "放映已停止");
    EXPECT_TRUE(f.service->ProcessIds().empty());
    for (pid_t p : now)
        EXPECT_FALSE(alive(p)) << p;
    auto last = f.service->State();
    EXPECT_FALSE(last.Active);
    EXPECT_EQ(f.service->Stop().Message, "当前没有放映会话");
}

// The processes whose parent is this test, zombies included.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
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
    const std::vector<Case> cases = {
        {"good", {"ready", "slow"}, ""},
        {"zero", {"failed"}, "ZeroDivisionError: division by zero"},
        {"quiet", {"failed"}, "脚本结束前没有显示窗口"},
        {"missing", {"failed"}, ""},
    };
    const auto before = Children();  // Xvfb
    for (const auto& c : cases) {
        auto result = f.service->Rehearse(c.scene);
        ASSERT_TRUE(result.has_value()) << c.scene << ": " << result.error().Message();
        EXPECT_NE(std::ranges::find(c.statuses, result->Status), c.statuses.end()) << c.scene << ": " << result->Status;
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
    EXPECT_FALSE(f.service->Rehearse("../a").has_value());
    f.runs.running = true;
    auto duringRun = f.service->Rehearse("a");
    ASSERT_FALSE(duringRun.has_value());
    EXPECT_EQ(duringRun.error().Message(), "正在运行，无法预演");
    f.runs.running = false;
    ASSERT_TRUE(f.service->Start({{"a"}, 0, 1, ""}).has_value());
    auto duringSession = f.service->Rehearse("a");
    ASSERT_FALSE(duringSession.has_value());
    EXPECT_EQ(duringSession.error().Message(), "放映进行中，无法预演");
    f.service->Stop();
}

TEST(Session, StopKillsSlidesThatAreStillBeingReleased) {
    Fixture f;
    f.scene("a");
    f.scene("b");
    ASSERT_TRUE(f.service->Start({{"a", "b"}, 0, 1, "crossfade"}).has_value());
    ASSERT_TRUE(f.shows("a"));
    ASSERT_TRUE(f.poolOf(1));
    pid_t a = f.service->ProcessIds().front();
    ASSERT_TRUE(f.service->Next().has_value());
    ASSERT_TRUE(f.shows("b"));
    // a now waits out its release time; a stop must not leave it behind.
    f.service->Stop();
    EXPECT_FALSE(alive(a));
    EXPECT_TRUE(f.service->ProcessIds().empty());
}

TEST(Session, AFailingSceneIsGivenUpAfterTwoQuickFailures) {
    Fixture f;
    f.scene("bad", "raise RuntimeError('broken')\n");
    ASSERT_TRUE(f.service->Start({{"bad"}, 0, 1, ""}).has_value());
    ASSERT_TRUE(f.reports.waitFor([&] {
        return !f.reports.states.empty() && f.reports.states.back().FailedSceneNames == std::vector<std::string>{"bad"};
    }));
    EXPECT_TRUE(f.poolOf(0));
    std::lock_guard lock(f.reports.mu);
    ASSERT_EQ(f.reports.errors.size(), 2u);
    EXPECT_TRUE(f.reports.errors[0].starts_with("bad 放映失败: RuntimeError")) << f.reports.errors[0];
}

TEST(Session, EscapeInASlideEndsTheSession) {
    Fixture f;
    f.scene("a");
    ASSERT_TRUE(f.service->Start({{"a"}, 0, 3, ""}).has_value());
    ASSERT_TRUE(f.shows("a"));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    ASSERT_TRUE(f.reports.waitFor([&] { return f.reports.stopped == 1; }));
    EXPECT_TRUE(f.service->ProcessIds().empty());
    EXPECT_FALSE(f.service->State().Active);
}

TEST(Session, ASlideClosedByHandIsStartedAgain) {
    Fixture f;
    f.scene("a");
    ASSERT_TRUE(f.service->Start({{"a"}, 0, 1, ""}).has_value());
    ASSERT_TRUE(f.shows("a"));
    ASSERT_TRUE(f.poolOf(1));
    pid_t before = f.service->ProcessIds().front();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(f.dpy, &focus, &revert);
    auto* c = x11::ThisThread().value();
    ASSERT_TRUE(x11::Close(*c, focus).has_value());
    ASSERT_TRUE(Fixture::eventually([&] {
        auto ids = f.service->ProcessIds();
        return ids.size() == 1 && ids.front() != before;
    }));
    EXPECT_TRUE(f.shows("a"));
    EXPECT_TRUE(f.service->State().FailedSceneNames.empty());
}

}  // namespace
}  // namespace glyphwick::screening
