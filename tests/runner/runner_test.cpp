#include "runner/runner.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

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

private:
    void add(std::string event, std::optional<RunError> err = std::nullopt) {
        std::lock_guard lock(mu_);
        events_.push_back(event);
        ended_ = ended_ || event == "error" || event == "finish" || event == "stop";
        if (err)
            error_ = err;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::optional<RunError> error_;
    bool ended_ = false;
};

struct Fixture {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    testing::FakeWorkspaces workspaces;

    Fixture() {
        locations.runtime = testing::SharedRuntime();
        workspaces.current = root / "Scripts/工作区";
    }
    void scene(std::string_view name, std::string_view code) {
        testing::WriteFile(workspaces.current / name / "main.py", code);
    }
    static std::string readyThenStayScript() {
        return "import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\nplt.show()\n";
    }
};

bool isGone(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return true;
    // An orphan that init has not reaped yet is dead too.
    auto stat = testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.find(") Z ") != std::string::npos;
}

TEST(Runner, FigureThatShowsReportsReadyThenFinishes) {
    testing::EnsureXvfb();
    Fixture f;
    // The window closes itself shortly after it is shown.
    f.scene("函数图", "import matplotlib.pyplot as plt\nfig = plt.figure()\nplt.plot([0, 1], [1, 0])\n"
                      "t = fig.canvas.new_timer(interval=300)\nt.add_callback(plt.close, fig)\nt.start()\nplt.show()\n");
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    ASSERT_TRUE(runner.Run("函数图", rec.request()).has_value());
    EXPECT_TRUE(runner.IsRunning());
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "ready", "finish"})) << rec.error().Text();
    EXPECT_FALSE(runner.IsRunning());
}

TEST(Runner, StopWhileShowingReportsStopped) {
    testing::EnsureXvfb();
    Fixture f;
    f.scene("s", Fixture::readyThenStayScript());
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    ASSERT_TRUE(runner.Run("s", rec.request()).has_value());
    ASSERT_TRUE(rec.waitFor("ready"));
    EXPECT_EQ(runner.Stop().value(), true);
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "ready", "stop"}));
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_EQ(runner.Stop().value(), false) << "nothing runs any more";
}

TEST(Runner, ScriptThatNeverShowsFinishesWithoutReady) {
    Fixture f;
    f.scene("s", "import matplotlib\nmatplotlib.use('Agg')\nimport matplotlib.pyplot as plt\nplt.plot([1, 2])\nprint('done')\n");
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    ASSERT_TRUE(runner.Run("s", rec.request()).has_value());
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "finish"}));
}

TEST(Runner, PythonErrorGivesTypeTailAndText) {
    Fixture f;
    std::string code;
    for (int i = 0; i < 20; ++i)
        code += "def f" + std::to_string(i) + "():\n    return " + (i == 0 ? "1 / 0" : "f" + std::to_string(i - 1) + "()") + "\n";
    code += "f19()\n";
    f.scene("s", code);
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    ASSERT_TRUE(runner.Run("s", rec.request()).has_value());
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "error"}));
    auto err = rec.error();
    EXPECT_EQ(err.Type, "ZeroDivisionError");
    EXPECT_EQ(std::count(err.Traceback.begin(), err.Traceback.end(), '\n'), 14) << err.Traceback;
    EXPECT_TRUE(err.Traceback.ends_with("ZeroDivisionError: division by zero")) << err.Traceback;
    EXPECT_EQ(err.Text(), "ZeroDivisionError\n" + err.Traceback);
    ASSERT_TRUE(err.Err.has_value());
    EXPECT_EQ(err.Err->Message(), "exit status 1");
    EXPECT_FALSE(runner.IsRunning());
}

TEST(Runner, ExitStatusWithoutOutputGivesTheProcessError) {
    Fixture f;
    f.scene("s", "import sys\nsys.exit(3)\n");
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    ASSERT_TRUE(runner.Run("s", rec.request()).has_value());
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "error"}));
    EXPECT_EQ(ToJson(PayloadFor("s", rec.error())).dump(),
              R"({"filename":"s","errorType":"exit status 3","traceback":"","error":"exit status 3: exit status 3"})");
}

TEST(Runner, RefusedScriptStartsNothing) {
    Fixture f;
    f.scene("s", "import os\nos.system('touch " + (f.root / "ran").string() + "')\n");
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    auto run = runner.Run("s", rec.request());
    ASSERT_FALSE(run.has_value());
    EXPECT_TRUE(run.error().Message().starts_with("已拦截危险 Python 代码\n\n第 1 行: 不允许导入 os 模块")) << run.error().Message();
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_FALSE(stdfs::exists(f.root / "ran"));
    // An allowed script runs right after, so nothing was left half-started.
    f.scene("ok", "print(1)\n");
    ASSERT_TRUE(runner.Run("ok", rec.request()).has_value());
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "finish"}));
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
             {"missing script", [](Fixture&) {}, "absent", "open ROOT/Scripts/工作区/absent/main.py: no such file or directory"},
             {"scene outside the workspace", [](Fixture&) {}, "../s", "invalid scene name: \"../s\""},
         }) {
        Fixture f;
        f.scene("s", "print(1)\n");
        c.setup(f);
        Runner runner(f.workspaces, f.locations);
        Recorder rec;
        auto run = runner.Run(c.scene, rec.request());
        ASSERT_FALSE(run.has_value()) << c.name;
        auto want = c.want;
        if (auto at = want.find("ROOT"); at != std::string::npos)
            want.replace(at, 4, f.root.Path().string());
        EXPECT_EQ(run.error().Message(), want) << c.name;
        EXPECT_FALSE(runner.IsRunning()) << c.name;
    }
}

TEST(Runner, StartFailureLeavesTheRunnerIdle) {
    Fixture f;
    testing::TempDir runtime;
    testing::WriteFile(runtime / "bin/python3", "not executable");
    f.locations.runtime = runtime.Path();
    f.scene("s", "print(1)\n");
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    auto run = runner.Run("s", rec.request());
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().Message(), "fork/exec " + (runtime / "bin/python3").string() + ": permission denied");
    EXPECT_FALSE(runner.IsRunning());
}

TEST(Runner, SecondRunWhileActiveIsRefused) {
    Fixture f;
    f.scene("s", "import time\ntime.sleep(300)\n");
    Runner runner(f.workspaces, f.locations);
    Recorder first, second;
    ASSERT_TRUE(runner.Run("s", first.request()).has_value());
    auto again = runner.Run("s", second.request());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().Message(), "a python script is already running");
    EXPECT_TRUE(runner.Stop().value());
    EXPECT_EQ(first.finished(), (std::vector<std::string>{"start", "stop"}));
}

TEST(Runner, StopKillsChildrenTheScriptStarted) {
    Fixture f;
    auto pids = f.root / "pids";
    f.scene("s", "import multiprocessing, time\n"
                 "def child():\n    time.sleep(300)\n"
                 "if __name__ == '__main__':\n"
                 "    ps = [multiprocessing.Process(target=child) for _ in range(3)]\n"
                 "    [p.start() for p in ps]\n"
                 "    open(" + std::string("'") + pids.string() + "', 'w').write(' '.join(str(p.pid) for p in ps))\n"
                 "    print('__GLYPHWICK_RUN_READY__', flush=True)\n"
                 "    time.sleep(300)\n");
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    ASSERT_TRUE(runner.Run("s", rec.request()).has_value());
    ASSERT_TRUE(rec.waitFor("ready"));
    EXPECT_TRUE(runner.Stop().value());
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "ready", "stop"}));
    std::istringstream in(testing::ReadFile(pids));
    int count = 0;
    for (pid_t pid; in >> pid; ++count)
        EXPECT_TRUE(isGone(pid)) << pid;
    EXPECT_EQ(count, 3);
}

TEST(Runner, EndlessOutputWithoutLineBreaksNeverBlocks) {
    Fixture f;
    // 3 MiB in one line, then the sentinel on a line of its own, then output forever.
    f.scene("s", "import sys\nsys.stdout.write('x' * (3 << 20))\nprint()\nprint('__GLYPHWICK_RUN_READY__', flush=True)\n"
                 "while True:\n    sys.stdout.write('y' * 65536)\n    sys.stderr.write('z' * 4096)\n");
    Runner runner(f.workspaces, f.locations);
    Recorder rec;
    ASSERT_TRUE(runner.Run("s", rec.request()).has_value());
    ASSERT_TRUE(rec.waitFor("ready"));
    EXPECT_TRUE(runner.Stop().value());
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "ready", "stop"}));
}

TEST(Runner, FailedKillLeavesTheRunGoing) {
    Fixture f;
    f.scene("s", "import time\ntime.sleep(1)\nraise SystemExit(4)\n");
    Runner runner(f.workspaces, f.locations, [](pid_t pid) -> Status {
        return Fail("kill process group " + std::to_string(pid) + ": operation not permitted");
    });
    Recorder rec;
    ASSERT_TRUE(runner.Run("s", rec.request()).has_value());
    auto stop = runner.Stop();
    ASSERT_FALSE(stop.has_value());
    EXPECT_TRUE(stop.error().Message().ends_with(": operation not permitted"));
    EXPECT_TRUE(runner.IsRunning());
    // The script ends on its own and reports its own end: the failed stop left no stop mark behind.
    EXPECT_EQ(rec.finished(), (std::vector<std::string>{"start", "error"}));
    EXPECT_EQ(rec.error().Type, "exit status 4");
    EXPECT_FALSE(runner.IsRunning());
}

TEST(Runner, ShutdownKillsTheRun) {
    Fixture f;
    f.scene("s", "import time\ntime.sleep(300)\n");
    Recorder rec;
    {
        Runner runner(f.workspaces, f.locations);
        ASSERT_TRUE(runner.Run("s", rec.request()).has_value());
        runner.Shutdown();
        auto events = rec.finished();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1], "error");
        EXPECT_EQ(rec.error().Type, "signal: killed");
        EXPECT_FALSE(runner.IsRunning());
    }
}

}  // namespace
}  // namespace glyphwick::runner
