/*
 * Runs Python scenes through Runner and SceneLauncher with warm starts on and off, and checks that
 * a warm start behaves like a cold one: nothing carries over between runs, failures read the same,
 * stops leave nothing running, a dead interpreter or a rebuilt runtime is recovered from, and the
 * sandbox keeps none of the warm interpreter's powers. Warm owns a temporary root, the
 * confinement, the launcher and the runner. Ends turns a run's callbacks into event names that
 * tests compare with Events, and most tests check the launcher's warm-start count to prove the run
 * really went warm.
 */
#include "runner/warm_interpreter.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "runner/runner.h"
#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick::runner {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// One run's end: its events and its error.
class Ends {
public:
    // The error, finish and stop callbacks end the run, while ready and warnings are only
    // recorded. The lambdas capture this, so an Ends must outlive the run it is handed to.
    Request request() {
        return Request{.OnError = [this](const RunError& e) { end("error", e); },
                       .OnFinish = [this] { end("finish"); },
                       .OnReady = [this] { add("ready"); },
                       .OnStart = {},
                       .OnStop = [this] { end("stop"); },
                       .onWarning = [this](std::string w) { add("warning: " + w); }};
    }
    // Returns false if the event has not been recorded within 90 seconds; an event that arrived
    // earlier counts at once.
    bool waitFor(std::string_view event) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 90s, [&] { return std::ranges::find(events_, event) != events_.end(); });
    }
    // Waits up to 90 seconds for a terminal event and then returns whatever was recorded, so a
    // hung run shows up as a list without its last event rather than as a hang.
    std::vector<std::string> events() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 90s, [&] { return ended_; });
        return events_;
    }
    // Goes through events() first, so the error is read only once the run has ended.
    std::optional<RunError> error() {
        events();
        std::lock_guard lock(mu_);
        return error_;
    }

private:
    void add(std::string event) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    // Each terminal callback overwrites the error, so after a finish or a stop it is nullopt.
    void end(std::string event, std::optional<RunError> error = std::nullopt) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        error_ = std::move(error);
        ended_ = true;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::optional<RunError> error_;
    bool ended_ = false;
};

// A program's scenes as the program runs them: warm starts for everything under Scripts.
struct Warm {
    // Members are built in declaration order, so root, locations and confinement exist before
    // launcher and runner are built from them.
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    confinement::Confinement confinement;
    SceneLauncher launcher;
    Runner runner;

    // Scenes live under the root's Scripts folder. With warm starts off, Prepare is never called,
    // so no warm interpreter exists and every run starts cold.
    explicit Warm(bool warmStarts = true, stdfs::path runtime = testing::SharedRuntime())
        : launcher(confinement, SceneLauncher::Settings{.scenesRoot = root / "Scripts", .warmStarts = warmStarts}),
          runner(locations, launcher) {
        locations.runtime = std::move(runtime);
        if (warmStarts) {
            launcher.Prepare(locations.runtime);
            ready();
        }
    }
    // Waits up to three minutes for a ready warm interpreter and throws otherwise, so a later
    // count of warm starts is not lost to a slow start-up.
    void ready() {
        if (!launcher.WarmProcess().WaitReady(3min))
            throw std::runtime_error("the warm interpreter did not become ready");
    }
    // Every scene sits in one fixed workspace folder with a non-ASCII name, so paths handed to
    // runs are never plain ASCII.
    stdfs::path dir(std::string_view name) { return root / "Scripts/工作区" / name; }
    // Runs the scene to its end and returns its events.
    std::vector<std::string> run(std::string_view code, std::string_view name = "s", Ends* ends = nullptr) {
        // Without a caller's Ends, a local one serves, and it stays alive until events() has seen
        // the end.
        Ends local;
        Ends& e = ends ? *ends : local;
        testing::WriteFile(dir(name) / "main.py", code);
        // A refused start becomes a single event that carries the reason, so an equality check
        // against Events fails with the message in view.
        if (auto started = runner.Run(RunTarget{std::string(name), dir(name)}, e.request()); !started)
            return {"refused: " + started.error().Message()};
        return e.events();
    }
    std::uint64_t warmStarts() { return launcher.Counts().warm; }
};

using Events = std::vector<std::string>;

// Marks the test skipped, with the reason, on a machine whose confinement reports that it cannot
// confine.
void requireConfinement(confinement::Confinement& confinement) {
    if (!confinement.Status().Confined)
        GTEST_SKIP() << "this machine cannot confine: " << confinement.Status().Reason;
}

// Each pair: the first run changes something of the interpreter's state, the second fails if it
// sees the change.
TEST(WarmStarts, ARunSeesNothingOfTheRunBefore) {
    struct Case {
        std::string_view what, first, second;
    };
    for (const auto& [what, first, second] : std::initializer_list<Case>{
             {"rcParams", "import matplotlib\nmatplotlib.rcParams['lines.linewidth'] = 7\n",
              "import matplotlib\nassert matplotlib.rcParams['lines.linewidth'] == 1.5, matplotlib.rcParams['lines.linewidth']\n"},
             {"a module global", "import matplotlib\nmatplotlib.left_behind = 1\n",
              "import matplotlib\nassert not hasattr(matplotlib, 'left_behind')\n"},
             {"sys.modules", "import wave\n", "import sys\nassert 'wave' not in sys.modules\n"},
             {"sys.path", "import sys\nsys.path.insert(0, '/left/behind')\n",
              "import sys\nassert '/left/behind' not in sys.path\n"},
             {"np.random's state", "import numpy as np\nnp.random.seed(5)\n",
              "import numpy as np\nx = np.random.rand()\nnp.random.seed(5)\nassert x != np.random.rand()\n"},
             {"a figure left open", "import matplotlib.pyplot as plt\nplt.figure()\nplt.plot([1, 2])\n",
              "import matplotlib.pyplot as plt\nassert plt.get_fignums() == [], plt.get_fignums()\n"},
             {"the working folder", "import importlib\nimportlib.import_module('os').chdir('/usr')\n",
              "import importlib\nos = importlib.import_module('os')\nassert os.getcwd() == os.path.dirname(os.path.abspath(__file__)), os.getcwd()\n"},
             {"the environment", "import importlib\nimportlib.import_module('os').environ['LEFT_BEHIND'] = '1'\n",
              "import importlib\nassert 'LEFT_BEHIND' not in importlib.import_module('os').environ\n"},
             {"a file in /tmp", "open('/tmp/left-behind', 'w').write('x')\n",
              "import pathlib\nassert not pathlib.Path('/tmp/left-behind').exists()\n"},
         }) {
        // Each case gets a fresh Warm, so its warm interpreter has served no earlier case.
        Warm w;
        requireConfinement(w.confinement);
        EXPECT_EQ(w.run(first), Events{"finish"}) << what;
        Ends second_;
        EXPECT_EQ(w.run(second, "s", &second_), Events{"finish"}) << what << ": " << second_.error().value_or(RunError{}).Text();
        // Two warm starts prove that both runs went through the warm interpreter; a cold second
        // run would pass without testing anything.
        EXPECT_EQ(w.warmStarts(), 2u) << what;
    }
}

TEST(WarmStarts, TwoUnseededRunsDrawDifferentNumbers) {
    Warm w;
    requireConfinement(w.confinement);
    // Each run appends one line of two draws to draws.txt in the scene folder, so both runs' draws
    // end up in one file.
    const std::string code = "import numpy as np, random\nopen('draws.txt', 'a').write('%r %r\\n' % (np.random.rand(), random.random()))\n";
    ASSERT_EQ(w.run(code), Events{"finish"});
    ASSERT_EQ(w.run(code), Events{"finish"});
    auto draws = testing::ReadFile(w.dir("s") / "draws.txt");
    auto newline = draws.find('\n');
    // The second line excludes its trailing newline: for "a\nb\n", newline is 1 and the length is
    // 4 - 1 - 2 = 1, giving "b".
    EXPECT_NE(draws.substr(0, newline), draws.substr(newline + 1, draws.size() - newline - 2));
}

// What a failing script reports is the same, word for word, whichever way it started.
TEST(WarmStarts, AFailureReadsAsACold) {
    struct Case {
        std::string_view what, code;
    };
    for (const auto& [what, code] : std::initializer_list<Case>{
             {"an exception in a function", "def f(x):\n    return 1 / x\n\nprint('before')\nf(0)\n"},
             {"a chained exception", "try:\n    {}['k']\nexcept KeyError as e:\n    raise ValueError('bad') from e\n"},
             {"sys.exit with a message", "import sys\nsys.exit('没有数据')\n"},
             {"sys.exit with a status", "import sys\nsys.exit(3)\n"},
             {"os._exit", "import importlib\nimportlib.import_module('os')._exit(4)\n"},
             {"a signal to itself", "import importlib, signal, time\nos = importlib.import_module('os')\nos.kill(os.getpid(), signal.SIGTERM)\ntime.sleep(5)\n"},
             {"KeyboardInterrupt", "raise KeyboardInterrupt\n"},
             {"a syntax error", "def f(:\n    pass\n"},
         }) {
        // The same script runs in a cold-only Warm and in a warm one; a warm count of 1 proves the
        // second run really was warm.
        Warm cold(false);
        requireConfinement(cold.confinement);
        Warm warm;
        Ends coldEnds, warmEnds;
        EXPECT_EQ(cold.run(code, "s", &coldEnds), Events{"error"}) << what;
        EXPECT_EQ(warm.run(code, "s", &warmEnds), Events{"error"}) << what;
        ASSERT_EQ(warm.warmStarts(), 1u) << what;
        // The scene folders differ only in the root's name.
        auto text = [](Warm& w, Ends& e) {
            auto t = e.error().value_or(RunError{}).Text();
            // Each occurrence of the temporary root's path becomes <root>. The search restarts
            // from the beginning, and this ends because the replacement never contains the path.
            for (auto at = t.find(w.root.Path().string()); at != std::string::npos; at = t.find(w.root.Path().string()))
                t.replace(at, w.root.Path().string().size(), "<root>");
            return t;
        };
        EXPECT_EQ(text(warm, warmEnds), text(cold, coldEnds)) << what;
    }
}

TEST(WarmStarts, StopDuringTheImportsOrTheFigureLeavesNothingRunning) {
    // The figure case opens a window and so needs a display.
    testing::EnsureXvfb();
    struct Case {
        std::string_view what, code, waitFor;
    };
    // Before showing its window, the figure case starts two children, one of which calls setsid,
    // so the stop must reach processes outside the script's own session.
    for (const auto& [what, code, waitFor] : std::initializer_list<Case>{
             {"imports", "import time\nprint('importing', flush=True)\ntime.sleep(0.2)\nimport scipy.integrate, sympy\ntime.sleep(60)\n", ""},
             {"figure",
              "import importlib\nsp = importlib.import_module('subprocess')\nsp.Popen(['sleep', '600'])\n"
              "sp.Popen(['python3', '-c', 'import time, os; os.setsid(); time.sleep(600)'])\n"
              "import matplotlib.pyplot as plt\nplt.plot([0, 1])\nplt.show()\n",
              "ready"},
         }) {
        Warm w;
        requireConfinement(w.confinement);
        Ends ends;
        testing::WriteFile(w.dir("s") / "main.py", code);
        ASSERT_TRUE(w.runner.Run(RunTarget{"s", w.dir("s")}, ends.request())) << what;
        // With an empty waitFor the run is stopped right after it starts, while its imports are
        // still going; the figure case first waits for the ready event.
        if (!waitFor.empty()) {
            ASSERT_TRUE(ends.waitFor(waitFor)) << what;
        }
        // Stop yields an optional, and an empty one counts as a failure.
        ASSERT_TRUE(w.runner.Stop().value_or(false)) << what;
        EXPECT_EQ(ends.events().back(), "stop") << what;
        EXPECT_FALSE(w.runner.IsRunning()) << what;
        // Nothing may still run in the scene folder, including both children of the figure case.
        EXPECT_TRUE(testing::NoneLeftIn(w.dir("s"))) << what;
        EXPECT_EQ(w.warmStarts(), 1u) << what;
        // The warm interpreter is not part of the run: it stays.
        EXPECT_TRUE(w.launcher.WarmProcess().ReadyPid().has_value()) << what;
    }
}

TEST(WarmStarts, AKilledWarmInterpreterCostsOneColdStart) {
    Warm w;
    requireConfinement(w.confinement);
    ASSERT_EQ(w.run("print('warm')\n"), Events{"finish"});
    auto pid = w.launcher.WarmProcess().ReadyPid();
    ASSERT_TRUE(pid);
    // Kills the warm interpreter's whole process group and waits until its pid is gone.
    ASSERT_TRUE(process::KillGroup(*pid));
    ASSERT_TRUE(testing::BecomesGone(*pid));
    // Whether the death was noticed yet or not, the run starts, and says nothing of it.
    EXPECT_EQ(w.run("print('after')\n"), Events{"finish"});
    // A replacement warm interpreter must come up under a new pid, and the next run must again
    // count as warm.
    w.ready();
    EXPECT_NE(w.launcher.WarmProcess().ReadyPid(), pid);
    const auto before = w.warmStarts();
    EXPECT_EQ(w.run("print('warm again')\n"), Events{"finish"});
    EXPECT_EQ(w.warmStarts(), before + 1);
}

TEST(WarmStarts, ARebuiltRuntimeIsNeverServedByTheOldInterpreter) {
    testing::TempDir copy;
    const auto runtime = copy / "runtime";
    // Links, not copies: a rebuild is seen as new files where the stamp looks.
    auto linked = process::RunToEnd(process::Command("cp", {"-al", testing::SharedRuntime().string(), runtime.string()}));
    ASSERT_TRUE(linked && linked->exit.Success());
    Warm w(true, runtime);
    requireConfinement(w.confinement);
    ASSERT_EQ(w.run("print('first')\n"), Events{"finish"});
    const auto old = w.launcher.WarmProcess().ReadyPid();
    const auto init = runtime / "Lib/site-packages/matplotlib/__init__.py";
    const auto text = testing::ReadFile(init);
    // Removing the file before writing gives it a new inode, so the write does not go through the
    // hard link into the shared runtime's copy.
    stdfs::remove(init);
    testing::WriteFile(init, text + "\nREBUILT = True\n");
    // The run after the rebuild gets the rebuilt runtime, warm or cold.
    EXPECT_EQ(w.run("import matplotlib\nassert matplotlib.REBUILT\n"), Events{"finish"});
    w.ready();
    EXPECT_NE(w.launcher.WarmProcess().ReadyPid(), old);
    // The interpreter that loaded the old runtime must exit, not merely be set aside.
    EXPECT_TRUE(testing::BecomesGone(*old));
    const auto before = w.warmStarts();
    EXPECT_EQ(w.run("import matplotlib\nassert matplotlib.REBUILT\n"), Events{"finish"});
    EXPECT_EQ(w.warmStarts(), before + 1);
}

TEST(WarmStarts, FiguresOpenAsTheyWouldCold) {
    testing::EnsureXvfb();
    // This is appended to each case: a timer closes all figures after 400 ms, so plt.show()
    // returns and the run can finish.
    const std::string closeSoon = "t = plt.gcf().canvas.new_timer(interval=400)\nt.add_callback(plt.close, 'all')\nt.start()\nplt.show()\n";
    struct Case {
        std::string_view what, code;
    };
    for (const auto& [what, code] : std::initializer_list<Case>{
             {"a Chinese title",
              "import matplotlib.pyplot as plt\nplt.rcParams['font.family'] = 'SimHei'\nplt.plot([0, 1], [0, 1])\n"
              "plt.title('二次函数的图像')\n"},
             {"a slider", "import matplotlib.pyplot as plt\nfrom matplotlib.widgets import Slider\nimport numpy as np\n"
                          "fig, ax = plt.subplots()\nx = np.linspace(0, 1, 50)\nline, = ax.plot(x, x)\n"
                          "s = Slider(fig.add_axes([0.2, 0.02, 0.6, 0.03]), 'k', 0, 5, valinit=1)\n"
                          "s.on_changed(lambda k: line.set_ydata(k * x))\ns.set_val(2)\n"},
             {"sympy", "import sympy as sp\nimport matplotlib.pyplot as plt\nx = sp.symbols('x')\n"
                       "f = sp.lambdify(x, sp.diff(sp.sin(x) * x, x))\nplt.plot([0, 1, 2], [f(0), f(1), f(2)])\n"
                       "plt.title(f'${sp.latex(sp.diff(sp.sin(x) * x, x))}$')\n"},
         }) {
        Warm w;
        requireConfinement(w.confinement);
        Ends ends;
        // A run that shows a figure must report ready and then finish, and nothing else, from one
        // warm start.
        EXPECT_EQ(w.run(std::string(code) + closeSoon, "s", &ends), (Events{"ready", "finish"}))
            << what << ": " << ends.error().value_or(RunError{}).Text();
        EXPECT_EQ(w.warmStarts(), 1u) << what;
    }
}

// A warm run's own sandbox: nothing of the warm interpreter's powers or sight is left to the script.
TEST(WarmStarts, TheScriptGetsNoneOfTheWarmInterpretersPowers) {
    Warm w;
    requireConfinement(w.confinement);
    testing::WriteFile(w.dir("other") / "main.py", "print('other')\n");
    // The script records what it can see and do into powers.json: its capability sets, whether
    // unshare and mount succeed, the visible pids, the folder listings around it, whether another
    // scene's file can be read, and its open descriptors.
    const auto code = R"py(import ctypes, importlib, json
os = importlib.import_module("os")
libc = ctypes.CDLL(None, use_errno=True)
out = {}
out["caps"] = [l.split()[1] for l in open("/proc/self/status") if l.startswith(("CapInh", "CapPrm", "CapEff", "CapAmb"))]
out["userns"] = libc.unshare(0x10000000) == 0
out["mount"] = libc.mount(b"tmpfs", b"/tmp", b"tmpfs", 0, None) == 0
out["pids"] = sorted(int(p) for p in os.listdir("/proc") if p.isdigit())
out["siblings"] = sorted(os.listdir(".."))
out["root"] = sorted(os.listdir(os.path.dirname(os.path.dirname(os.getcwd()))))
try:
    open("../other/main.py").read()
    out["other"] = True
except OSError:
    out["other"] = False
try:
    open("../planted", "w").write("x")
except OSError:
    pass
out["fds"] = sorted(int(f) for f in os.listdir("/proc/self/fd"))
json.dump(out, open("powers.json", "w"))
)py";
    ASSERT_EQ(w.run(code), Events{"finish"});
    ASSERT_EQ(w.warmStarts(), 1u);
    auto out = Json::parse(testing::ReadFile(w.dir("s") / "powers.json"));
    // All four capability sets, inheritable, permitted, effective and ambient, must be empty.
    EXPECT_EQ(out["caps"], Json::array({"0000000000000000", "0000000000000000", "0000000000000000", "0000000000000000"}));
    EXPECT_EQ(out["userns"], false);
    EXPECT_EQ(out["mount"], false);
    EXPECT_EQ(out["pids"], Json::array({1, 2}));  // the run's init and the script
    // Only its own scene is visible beside it, and two levels up only the workspace folder.
    EXPECT_EQ(out["siblings"], Json::array({"s"}));
    EXPECT_EQ(out["root"], Json::array({"工作区"}));
    EXPECT_EQ(out["other"], false);
    // Beside the scene is the run's own (a private /tmp here, as in a cold sandbox), never the root's.
    EXPECT_FALSE(stdfs::exists(w.dir("planted")));
    // Standard input, output and error, and the one listdir just opened: no socket, no pipe of ours.
    EXPECT_EQ(out["fds"], Json::array({0, 1, 2, 3}));
}

// Screening starts its slides from several threads at once: each fork gets its own pipes and folder.
TEST(WarmStarts, ForksAskedForAtOnceKeepTheirOwnOutput) {
    Warm w;
    requireConfinement(w.confinement);
    constexpr int kScenes = 6;
    for (int i = 0; i < kScenes; ++i)
        testing::WriteFile(w.dir("s" + std::to_string(i)) / "main.py",
                           "import pathlib\nprint('in', pathlib.Path.cwd().name, flush=True)\n");
    std::vector<std::string> outputs(kScenes);
    std::vector<int> warm(kScenes, 0);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kScenes; ++i)
            threads.emplace_back([&, i] {
                auto started = w.launcher.Start(w.locations.runtime, w.dir("s" + std::to_string(i)), RunWrapperScript());
                if (!started)
                    return;
                // Output is drained into this thread's own slot before the child is waited for.
                warm[i] = started->warm;
                (void)started->child.Drain([&](std::string_view c) { outputs[i] += c; }, {});
                (void)started->child.Wait();
            });
    }
    // The threads' block has ended, so every jthread has joined before any result is read.
    for (int i = 0; i < kScenes; ++i) {
        EXPECT_EQ(warm[i], 1) << i;
        // Each fork must print its own folder's name; a shared pipe or working folder would show
        // another scene's name or mixed output.
        EXPECT_EQ(outputs[i], "in s" + std::to_string(i) + "\n") << i;
    }
}

TEST(WarmStarts, TurnedOffEveryRunStartsCold) {
    // Without Prepare no warm interpreter exists, so the single run counts as cold and no ready
    // pid is reported.
    Warm w(false);
    EXPECT_EQ(w.run("print('cold')\n"), Events{"finish"});
    EXPECT_EQ(w.launcher.Counts().warm, 0u);
    EXPECT_EQ(w.launcher.Counts().cold, 1u);
    EXPECT_FALSE(w.launcher.WarmProcess().ReadyPid());
}

}  // namespace
}  // namespace glyphwick::runner
