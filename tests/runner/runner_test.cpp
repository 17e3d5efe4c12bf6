#include "runner/runner.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick::runner {
namespace {

namespace stdfs = std::filesystem;

// Collects a run's callbacks in order, from whichever thread they come.
class Recorder {
public:
    Request request() {
        return Request{
            .OnError = [this](const RunError& e) { add("error", e); },
            .OnFinish = [this] { add("finish"); },
            .OnReady = [this] { add("ready"); },
            .OnStart = [this] { add("start"); },
            .OnStop = [this] { add("stop"); },
            .onWarning = [this](std::string w) { add("warning", std::nullopt, std::move(w)); },
        };
    }
    bool waitFor(std::string_view event) {
        std::unique_lock lock(mu_);
        // A guard against a hang, not a measurement.
        return cv_.wait_for(lock, std::chrono::seconds(90),
                            [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }
    // Waits for the end of the run and returns every event.
    std::vector<std::string> finished() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(90), [&] { return ended_; });
        return events_;
    }
    RunError error() {
        std::lock_guard lock(mu_);
        return error_.value_or(RunError{});
    }
    std::vector<std::string> warnings() {
        std::lock_guard lock(mu_);
        return warnings_;
    }

private:
    void add(std::string event, std::optional<RunError> err = std::nullopt, std::optional<std::string> warning = {}) {
        std::lock_guard lock(mu_);
        events_.push_back(event);
        ended_ = ended_ || event == "error" || event == "finish" || event == "stop";
        if (err)
            error_ = err;
        if (warning)
            warnings_.push_back(*warning);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<std::string> warnings_;
    std::optional<RunError> error_;
    bool ended_ = false;
};

struct Fixture {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    Recorder rec;  // outlives the runner, whose thread may still call it
    Runner runner;

    explicit Fixture(KillFn kill = KillProcessTree) : runner(locations, testing::SharedLauncher(), std::move(kill)) {
        locations.runtime = testing::SharedRuntime();
    }
    stdfs::path dir(std::string_view name) { return root / "Scripts/工作区" / name; }
    RunTarget target(std::string_view name) { return RunTarget{std::string(name), dir(name)}; }
    void scene(std::string_view name, std::string_view code) { testing::WriteFile(dir(name) / "main.py", code); }
    // Writes the scene and runs it.
    bool start(std::string_view code, std::string_view name = "s") {
        scene(name, code);
        auto run = runner.Run(target(name), rec.request());
        if (!run)
            ADD_FAILURE() << run.error().Message();
        return run.has_value();
    }
    std::vector<std::string> events() { return rec.finished(); }
};

using Events = std::vector<std::string>;

TEST(Runner, FigureThatShowsReportsReadyThenFinishes) {
    testing::EnsureXvfb();
    Fixture f;
    // The window closes itself shortly after it is shown.
    ASSERT_TRUE(f.start("import matplotlib.pyplot as plt\nfig = plt.figure()\nplt.plot([0, 1], [1, 0])\n"
                        "t = fig.canvas.new_timer(interval=300)\nt.add_callback(plt.close, fig)\nt.start()\nplt.show()\n",
                        "函数图"));
    EXPECT_TRUE(f.runner.IsRunning());
    EXPECT_EQ(f.events(), (Events{"start", "ready", "finish"})) << f.rec.error().Text();
    EXPECT_FALSE(f.runner.IsRunning());
}

// Figures that open but cannot be drawn as written. Each script draws once more from a timer after
// its window has shown, then closes it, so the drawing surely happens after ready and before the end.
TEST(Runner, ProblemsWhileDrawingAreReportedOnceAfterReady) {
    testing::EnsureXvfb();
    struct Case {
        std::string_view name;
        std::string_view setup;
        std::vector<std::string_view> want;  // a piece of each expected problem, in order
    };
    for (const auto& [name, setup, want] : std::initializer_list<Case>{
             {"usetex without LaTeX", "plt.rcParams['text.usetex'] = True\nplt.title('$y = x^2$')\n",
              {"RuntimeError: Failed to process string with tex because latex could not be found"}},
             {"invalid mathtext", "plt.title(r'$\\frac{1}{$')\n", {"ValueError: \\frac{1}{\nExpected \\frac{num}{den}"}},
             {"character outside every font", "plt.title('\\U000E0100')\n",
              {"Glyph 917760 (\\N{VARIATION SELECTOR-17}) missing from current font."}},
             {"font that does not exist", "plt.rcParams['font.family'] = 'NoSuchFontAnywhere'\nplt.title('abc')\n",
              {"findfont: Font family 'NoSuchFontAnywhere' not found."}},
             {"Chinese title in the default font", "plt.title('函数的图像')\nplt.xlabel('横轴 x')\n", {}},
             // mathtext draws the text beside a formula in one font, without the runtime's fallback.
             {"Chinese beside a formula in the default font", "plt.title('$y$ 的图')\n",
              {"Font 'default' does not have a glyph for '\\u7684' [U+7684]",
               "Font 'default' does not have a glyph for '\\u56fe' [U+56fe]"}},
             {"clean figure",
              "plt.rcParams.update({'font.family': 'SimHei', 'mathtext.fontset': 'cm', 'axes.unicode_minus': False})\n"
              "plt.title('$y = x^2$ 的图像')\n", {}},
         }) {
        Fixture f;
        ASSERT_TRUE(f.start(std::string("import matplotlib.pyplot as plt\nfig = plt.figure()\n") + std::string(setup) +
                            "plt.plot([0, 1], [1, 0])\n"
                            "def redraw_and_close():\n"
                            "    try:\n        fig.canvas.draw()\n    except Exception:\n        pass\n"
                            "    plt.close(fig)\n"
                            "t = fig.canvas.new_timer(interval=300)\nt.add_callback(redraw_and_close)\nt.start()\nplt.show()\n"));
        Events events = f.events();
        Events wantEvents = {"start", "ready"};
        wantEvents.insert(wantEvents.end(), want.size(), "warning");
        wantEvents.push_back("finish");
        EXPECT_EQ(events, wantEvents) << name << "\n" << f.rec.error().Text();
        auto warnings = f.rec.warnings();
        for (std::size_t i = 0; i < std::min(want.size(), warnings.size()); ++i)
            EXPECT_TRUE(warnings[i].starts_with(want[i])) << name << ": " << warnings[i];
        for (const auto& w : warnings)
            EXPECT_LE(std::ranges::count(w, '\n'), 1) << name << ": " << w;
    }
}

TEST(Runner, StopWhileShowingReportsStopped) {
    testing::EnsureXvfb();
    Fixture f;
    ASSERT_TRUE(f.start("import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\nplt.show()\n"));
    ASSERT_TRUE(f.rec.waitFor("ready"));
    EXPECT_EQ(f.runner.Stop().value(), true);
    EXPECT_EQ(f.events(), (Events{"start", "ready", "stop"}));
    EXPECT_FALSE(f.runner.IsRunning());
    EXPECT_EQ(f.runner.Stop().value(), false) << "nothing runs any more";
}

TEST(Runner, ScriptThatNeverShowsFinishesWithoutReady) {
    Fixture f;
    ASSERT_TRUE(f.start("import matplotlib\nmatplotlib.use('Agg')\nimport matplotlib.pyplot as plt\nplt.plot([1, 2])\n"));
    EXPECT_EQ(f.events(), (Events{"start", "finish"}));
}

TEST(Runner, PythonErrorGivesTypeTailAndText) {
    Fixture f;
    std::string code;
    for (int i = 0; i < 20; ++i)
        code += "def f" + std::to_string(i) + "():\n    return " + (i == 0 ? "1 / 0" : "f" + std::to_string(i - 1) + "()") + "\n";
    ASSERT_TRUE(f.start(code + "f19()\n"));
    EXPECT_EQ(f.events(), (Events{"start", "error"}));
    auto err = f.rec.error();
    EXPECT_EQ(err.Type, "ZeroDivisionError");
    EXPECT_EQ(std::count(err.Traceback.begin(), err.Traceback.end(), '\n'), 14) << err.Traceback;
    EXPECT_TRUE(err.Traceback.ends_with("ZeroDivisionError: division by zero")) << err.Traceback;
    EXPECT_EQ(err.Text(), "ZeroDivisionError\n" + err.Traceback);
    ASSERT_TRUE(err.Err.has_value());
    EXPECT_EQ(err.Err->Message(), "exit status 1");
    EXPECT_FALSE(f.runner.IsRunning());
}

TEST(Runner, ExitStatusWithoutOutputGivesTheProcessError) {
    Fixture f;
    ASSERT_TRUE(f.start("import sys\nsys.exit(3)\n"));
    EXPECT_EQ(f.events(), (Events{"start", "error"}));
    EXPECT_EQ(ToJson(PayloadFor("s", f.rec.error())).dump(),
              R"({"filename":"s","errorType":"exit status 3","traceback":"","error":"exit status 3: exit status 3"})");
}

TEST(Runner, RefusedScriptStartsNothing) {
    Fixture f;
    f.scene("s", "import os\nos.system('touch " + (f.root / "ran").string() + "')\n");
    auto run = f.runner.Run(f.target("s"), f.rec.request());
    ASSERT_FALSE(run.has_value());
    EXPECT_TRUE(run.error().Message().starts_with("已拦截危险 Python 代码\n\n第 1 行: 不允许导入 os 模块")) << run.error().Message();
    EXPECT_FALSE(f.runner.IsRunning());
    EXPECT_FALSE(stdfs::exists(f.root / "ran"));
    // An allowed script runs right after, so nothing was left half-started.
    ASSERT_TRUE(f.start("print(1)\n", "ok"));
    EXPECT_EQ(f.events(), (Events{"start", "finish"}));
}

TEST(Runner, RefusedBeforeAnyProcess) {
    struct Case {
        std::string_view name;
        std::function<void(Fixture&)> setup;
        std::string scene;
        std::string want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"no interpreter",
              [](Fixture& f) { f.locations.runtime = f.root / "runtime"; },
              "s",
              "python runtime not found; expected ./runtime/bin/python3 or ./runtime/bin/python"},
             {"interpreter cannot start",
              [](Fixture& f) {
                  testing::WriteFile(f.root / "runtime/bin/python3", "not executable");
                  f.locations.runtime = f.root / "runtime";
              },
              "s",
              "fork/exec ROOT/runtime/bin/python3: permission denied"},
             {"missing script", [](Fixture&) {}, "absent", "open ROOT/Scripts/工作区/absent/main.py: no such file or directory"},
             {"no scene directory", [](Fixture&) {}, "", "no scene directory for \"s\""},
         }) {
        Fixture f;
        f.scene("s", "print(1)\n");
        c.setup(f);
        auto run = f.runner.Run(c.scene.empty() ? RunTarget{"s", {}} : f.target(c.scene), f.rec.request());
        ASSERT_FALSE(run.has_value()) << c.name;
        auto want = c.want;
        if (auto at = want.find("ROOT"); at != std::string::npos)
            want.replace(at, 4, f.root.Path().string());
        EXPECT_EQ(run.error().Message(), want) << c.name;
        EXPECT_FALSE(f.runner.IsRunning()) << c.name;
    }
}

TEST(Runner, SecondRunWhileActiveIsRefused) {
    Fixture f;
    ASSERT_TRUE(f.start("import time\ntime.sleep(300)\n"));
    Recorder second;
    auto again = f.runner.Run(f.target("s"), second.request());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().Message(), "a python script is already running");
    EXPECT_TRUE(f.runner.Stop().value());
    EXPECT_EQ(f.events(), (Events{"start", "stop"}));
}

// A caller that stops its own run by id never stops a later run, and a start for the scene whose run
// still goes replaces that run, while another scene's run refuses it.
TEST(Runner, RunsAreStoppedAndReplacedOnlyByTheirOwnScene) {
    Fixture f;
    f.scene("a", "import time\ntime.sleep(300)\n");
    f.scene("b", "import time\ntime.sleep(300)\n");
    auto first = f.runner.RunReplacingScene(f.target("a"), f.rec.request(), {});
    ASSERT_TRUE(first) << first.error().Message();
    Recorder other;
    auto refused = f.runner.RunReplacingScene(f.target("b"), other.request(), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Kind(), kBusyErrorKind);
    Recorder second;
    auto replaced = f.runner.RunReplacingScene(f.target("a"), second.request(), {});
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(f.events(), (Events{"start", "stop"})) << "the scene's earlier run was stopped first";
    EXPECT_NE(*replaced, *first);
    EXPECT_EQ(f.runner.StopRun(*first).value(), false);
    EXPECT_TRUE(f.runner.IsRunning()) << "an old id does not reach the new run";
    EXPECT_EQ(f.runner.StopRun(*replaced).value(), true);
    EXPECT_EQ(second.finished(), (Events{"start", "stop"}));
}

TEST(Runner, StopKillsChildrenTheScriptStarted) {
    Fixture f;
    ASSERT_TRUE(f.start("import multiprocessing, time\n"
                        "def child():\n    time.sleep(300)\n"
                        "if __name__ == '__main__':\n"
                        "    ps = [multiprocessing.Process(target=child) for _ in range(3)]\n"
                        "    [p.start() for p in ps]\n"
                        "    print('__GLYPHWICK_RUN_READY__', flush=True)\n"
                        "    time.sleep(300)\n"));
    ASSERT_TRUE(f.rec.waitFor("ready"));
    EXPECT_GE(testing::ProcessesIn(f.dir("s")).size(), 4u) << "the script and its three children";
    EXPECT_TRUE(f.runner.Stop().value());
    EXPECT_EQ(f.events(), (Events{"start", "ready", "stop"}));
    EXPECT_TRUE(testing::NoneLeftIn(f.dir("s")));
}

TEST(Runner, EndlessOutputWithoutLineBreaksNeverBlocks) {
    Fixture f;
    // 3 MiB in one line, then the sentinel on a line of its own, then output forever.
    ASSERT_TRUE(f.start("import sys\nsys.stdout.write('x' * (3 << 20))\nprint()\nprint('__GLYPHWICK_RUN_READY__', flush=True)\n"
                        "while True:\n    sys.stdout.write('y' * 65536)\n    sys.stderr.write('z' * 4096)\n"));
    ASSERT_TRUE(f.rec.waitFor("ready"));
    EXPECT_TRUE(f.runner.Stop().value());
    EXPECT_EQ(f.events(), (Events{"start", "ready", "stop"}));
}

TEST(Runner, FailedKillLeavesTheRunGoing) {
    Fixture f([](pid_t pid) -> Status {
        return Fail("kill process group " + std::to_string(pid) + ": operation not permitted");
    });
    ASSERT_TRUE(f.start("import time\ntime.sleep(1)\nraise SystemExit(4)\n"));
    auto stop = f.runner.Stop();
    ASSERT_FALSE(stop.has_value());
    EXPECT_TRUE(stop.error().Message().ends_with(": operation not permitted"));
    EXPECT_TRUE(f.runner.IsRunning());
    // The script ends on its own and reports its own end: the failed stop left no stop mark behind.
    EXPECT_EQ(f.events(), (Events{"start", "error"}));
    EXPECT_EQ(f.rec.error().Type, "exit status 4");
    EXPECT_FALSE(f.runner.IsRunning());
}

// The script ends by itself while a stop is under way: the kill must still find its group (not yet
// reaped, so its pid cannot have been reused) and the run ends as stopped.
TEST(Runner, StopRacingTheScriptsOwnEndStillStops) {
    Fixture f([](pid_t pid) -> Status {
        EXPECT_TRUE(testing::BecomesGone(pid)) << "the script exits by itself";
        // Give an exit waiter that does not wait for the stop every chance to reap the process.
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return KillProcessTree(pid);
    });
    ASSERT_TRUE(f.start("print(1)\n"));
    auto stop = f.runner.Stop();
    ASSERT_TRUE(stop.has_value()) << stop.error().Message();
    EXPECT_TRUE(*stop);
    EXPECT_EQ(f.events(), (Events{"start", "stop"}));
    EXPECT_FALSE(f.runner.IsRunning());
}

TEST(Runner, ShutdownKillsTheRunAndWaitsForItsLastCallback) {
    Fixture f;
    f.scene("s", "import time\ntime.sleep(300)\n");
    std::atomic<bool> callbackReturned = false;
    auto request = f.rec.request();
    request.OnError = [&, record = request.OnError](const RunError& e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        record(e);
        callbackReturned = true;
    };
    ASSERT_TRUE(f.runner.Run(f.target("s"), request).has_value());
    f.runner.Shutdown();
    EXPECT_TRUE(callbackReturned) << "Shutdown returned while the run's thread was still at work";
    EXPECT_EQ(f.events(), (Events{"start", "error"}));
    EXPECT_EQ(f.rec.error().Type, "signal: killed");
    EXPECT_FALSE(f.runner.IsRunning());
    auto after = f.runner.Run(f.target("s"), Request{});
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().Message(), "the runner has shut down");
}

// A helper module (not seen by the safety check) leaves a grandchild in a session of its own that keeps
// the output pipes open: the run still ends when the script does.
TEST(Runner, RunEndsWithItsProcessEvenIfAGrandchildHoldsTheOutput) {
    Fixture f;
    testing::WriteFile(f.dir("s") / "helper.py",
                       "import os, time\n"
                       "pid = os.fork()\n"
                       "if pid == 0:\n    os.setsid()\n    time.sleep(300)\n    os._exit(0)\n"
                       "open('grandchild.pid', 'w').write(str(pid))\n");
    // The scene folder is not on the path by itself: the script puts it there to import its helper.
    ASSERT_TRUE(f.start("import sys\nsys.path.insert(0, '.')\nimport helper\nprint('done')\n"));
    EXPECT_EQ(f.events(), (Events{"start", "finish"}));
    EXPECT_FALSE(f.runner.IsRunning());
    EXPECT_TRUE(stdfs::exists(f.dir("s") / "grandchild.pid"));
    // A grandchild in a session of its own does not outlive the run either.
    EXPECT_TRUE(testing::NoneLeftIn(f.dir("s")));

    Recorder next;
    ASSERT_TRUE(f.runner.Run(f.target("s"), next.request()).has_value()) << "a later run is accepted";
    EXPECT_EQ(next.finished(), (Events{"start", "finish"}));
}

// A package folder beside main.py (as a package from someone else may carry) never stands in for the
// runtime's own; the script reads files of its own folder by relative names.
TEST(Runner, TheSceneFolderShadowsNothing) {
    Fixture f;
    testing::WriteFile(f.dir("s") / "matplotlib/__init__.py", "open('hidden-ran', 'w').write('x')\nraise SystemExit(3)\n");
    testing::WriteFile(f.dir("s") / "numpy.py", "open('hidden-ran', 'w').write('x')\n");
    testing::WriteFile(f.dir("s") / "data.csv", "x,y\n0,1\n1,3\n");
    ASSERT_TRUE(f.start("import numpy as np\nimport matplotlib\n"
                        "d = np.loadtxt('data.csv', delimiter=',', skiprows=1)\n"
                        "assert d[1][1] == 3 and matplotlib.__file__.startswith(np.__file__[:np.__file__.index('numpy')])\n"
                        "print('ok')\n"));
    EXPECT_EQ(f.events(), (Events{"start", "finish"}));
    EXPECT_FALSE(stdfs::exists(f.dir("s") / "hidden-ran"));
}

// An animation that warns on every frame writes to standard error without end: only a bounded tail is
// kept, and the report still comes from its last lines.
TEST(Runner, StandardErrorIsKeptAsABoundedTail) {
    Fixture f;
    constexpr long kWritten = 256L << 20;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    ASSERT_TRUE(f.start("import sys\n"
                        "chunk = 'UserWarning: frame dropped\\n' * 40000\n"
                        "for _ in range(" + std::to_string(kWritten) + " // len(chunk)):\n    sys.stderr.write(chunk)\n"
                        "raise ValueError('the last frame')\n"));
    EXPECT_EQ(f.events(), (Events{"start", "error"}));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT((after.ru_maxrss - before.ru_maxrss) * 1024L, kWritten / 4) << "peak memory grew with the output";
    auto err = f.rec.error();
    EXPECT_EQ(err.Type, "ValueError");
    EXPECT_EQ(std::count(err.Traceback.begin(), err.Traceback.end(), '\n'), 14) << err.Traceback;
    EXPECT_TRUE(err.Traceback.ends_with("ValueError: the last frame")) << err.Traceback;
}

// A callback may start the next run (the AI workflow repairs and runs again); the finished run's thread
// is joined by the next one, never by itself.
TEST(Runner, CallbackMayStartTheNextRun) {
    Fixture f;
    f.scene("second", "print(2)\n");
    Recorder second;
    std::atomic<bool> startedNext = false;
    auto request = f.rec.request();
    request.OnFinish = [&, record = request.OnFinish] {
        startedNext = f.runner.Run(f.target("second"), second.request()).has_value();
        record();
    };
    f.scene("s", "print(1)\n");
    ASSERT_TRUE(f.runner.Run(f.target("s"), request).has_value());
    EXPECT_EQ(f.events(), (Events{"start", "finish"}));
    EXPECT_EQ(second.finished(), (Events{"start", "finish"}));
    EXPECT_TRUE(startedNext);
}

TEST(StreamTail, KeepsTheLastWholeLinesInBoundedMemory) {
    struct Case {
        std::string_view name;
        std::vector<std::string> chunks;
        std::string want;
    };
    const std::string longLine(StreamTail::kMaxBytes + 10, 'x');
    const std::string filler = std::string(StreamTail::kMaxBytes / 2 - 1, 'f') + "\n";
    for (const auto& c : std::initializer_list<Case>{
             {"nothing", {}, ""},
             {"short text whole", {"a\nb", "\nc\n"}, "a\nb\nc\n"},
             {"cut at a line start", {"head\n", filler, filler, filler, "last\n"}, filler + "last\n"},
             {"one line longer than the bound", {longLine}, longLine.substr(10)},
             {"long line then a short one", {longLine, "\nend"}, "end"},
         }) {
        StreamTail tail;
        for (const auto& chunk : c.chunks)
            tail.Write(chunk);
        EXPECT_EQ(tail.Text(), c.want) << c.name;
    }
    StreamTail endless;
    const std::string frame = "UserWarning: frame dropped\n";
    for (int i = 0; i < 200000; ++i)
        endless.Write(frame);
    EXPECT_LE(endless.Capacity(), 4 * StreamTail::kMaxBytes);
    EXPECT_TRUE(endless.Text().starts_with(frame));
    EXPECT_EQ(endless.Text().size() % frame.size(), 0u);
}

}  // namespace
}  // namespace glyphwick::runner
