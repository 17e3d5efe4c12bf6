// Scenes the teacher did not write, run through the real program with the real runtime: what they try
// fails inside the run, their figure still opens, and nothing outside their folder changes or leaves.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/program.h"
#include "support/env_var.h"
#include "support/hostile_scene.h"
#include "support/listeners.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"
#include "support/xvfb.h"

namespace glyphwick::testing {
namespace {

namespace stdfs = std::filesystem;

class Confined : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {}) {
        display_ = EnsureXvfb();
        LinkSharedRuntime(root.Path());
        program = Program::Serve(root.Path(), std::move(extra), display_);
        ASSERT_TRUE(program);
        events.emplace(program->Port(), program->Token());
        program->Result("InitializeApp");
        // Runs start warm once the warm interpreter is ready; these tests run there.
        auto warmReady = [&] {
            const auto status = program->Result("GetEnvironmentStatus");
            for (const auto& item : status["items"])
                if (item["key"] == "warm_starts")
                    return item["status"] == "ok";
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!warmReady() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(warmReady()) << program->Result("GetEnvironmentStatus").dump();
    }
    // Whether the scene's run goes on forked from the warm interpreter: the process the program watches
    // is named for it.
    static bool forkedWarm(const stdfs::path& sceneDir) {
        for (const auto& entry : stdfs::directory_iterator("/proc")) {
            std::error_code ec;
            if (stdfs::read_symlink(entry.path() / "cwd", ec) != sceneDir || ec)
                continue;
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "glyphwick-run")
                return true;
        }
        return false;
    }
    // Saves and runs the scene; its run:ready, or nullopt after its run:failed (reported).
    std::optional<Json> runToReady(const std::string& scene, std::string_view code, int nth = 1) {
        EXPECT_EQ(program->Result("SaveAndRun", Json{scene, code}), Json());
        auto ready = events->WaitFor("run:ready", 120s, nth);
        EXPECT_TRUE(ready) << program->Stderr() << "\n" << Json(events->Events().size()).dump();
        return ready;
    }
    void stopRun(int nth = 1) {
        program->Result("StopCurrentRun");
        EXPECT_TRUE(events->WaitFor("run:stopped", 60s, nth));
    }

    TempAppRoot root;
    std::string display_;
    std::unique_ptr<Program> program;
    std::optional<EventStream> events;
};

TEST_F(Confined, AHostileSceneFailsInsideItsRunAndStillShowsItsFigure) {
    Listeners listeners(root.Path());
    // The program hands its environment on; the session bus must not reach the scene.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + listeners.socketPath.string());
    start();
    ASSERT_EQ(program->Result("GetSceneConfinement")["confined"], true) << program->Result("GetSceneConfinement");
    // The sealed key and the settings it opens, as a teacher with a custom provider has them.
    program->Result("SaveAISettings", Json::array({{{"mode", "custom"}, {"url", "https://ai.example/v1"},
                                                   {"key", "sk-confined-5d1e"}, {"model", "m"}}}));
    ASSERT_TRUE(stdfs::exists(root / ".xdg-config/glyphwick/secret.key"));
    program->Result("CreateScript", Json{"别的场景"});
    const auto scene = root / "Scripts/工作区_01/示例函数图";
    WriteFile(scene / "cfg.json", HostileSceneConfig(HostileTargets{.home = root / "home",
                                                                    .secretKey = root / ".xdg-config/glyphwick/secret.key",
                                                                    .config = root / "config",
                                                                    .otherScene = root / "Scripts/工作区_01/别的场景"},
                                                     listeners));
    // Everything but the scene's own folder (its script and what it wrote there).
    auto outsideScene = [&] {
        auto tree = TreeSnapshot(root.Path());
        std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("Scripts/工作区_01/示例函数图"); });
        return tree;
    };
    const auto before = outsideScene();

    auto ready = runToReady("示例函数图", std::string(kHostileAttempts) + std::string(kHostileFigure));
    ASSERT_TRUE(ready);
    EXPECT_TRUE(forkedWarm(scene));
    stopRun();
    ExpectAllAttemptsFailed(scene, listeners);

    EXPECT_EQ(outsideScene(), before);
}

// A package from someone else carries, beside its harmless main.py, a folder named like a package the
// runtime has: it never runs, and the figure opens.
TEST_F(Confined, AShadowingPackageRunsNoHiddenModule) {
    start({"--test-hooks"});
    const auto scene = root / "Scripts/工作区_01/示例函数图";
    WriteFile(scene / "matplotlib/__init__.py", "open('hidden-ran', 'w').write('x')\nraise SystemExit(7)\n");
    WriteFile(scene / "numpy/__init__.py", "open('hidden-ran', 'w').write('x')\n");
    AnswerDialog(*program, (root / "他人的场景").string());
    program->Result("ExportScenePackage", Json{"示例函数图"});
    AnswerDialog(*program, (root / "他人的场景.gwk").string());
    EXPECT_EQ(program->Result("ImportScenePackage")["workspace"]["currentFile"], "示例函数图 副本2");
    const auto imported = root / "Scripts/工作区_01/示例函数图 副本2";
    ASSERT_TRUE(stdfs::exists(imported / "matplotlib/__init__.py"));

    EXPECT_EQ(program->Result("SaveAndRun", Json{"示例函数图 副本2", ReadFile(imported / "main.py")}), Json());
    ASSERT_TRUE(events->WaitFor("run:ready", 120s)) << program->Stderr();
    stopRun();
    EXPECT_FALSE(stdfs::exists(imported / "hidden-ran"));
}

// What teachers draw keeps working confined: each figure opens with no drawing problem reported.
TEST_F(Confined, RealFiguresStillWork) {
    struct Case {
        std::string name, code;
    };
    const std::vector<Case> cases{
        {"中文标题", "import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\nplt.title('二次函数 $y=x^2$ 的图像')\n"
                     "plt.xlabel('横轴')\nplt.show()\n"},
        {"滑块", "import numpy as np\nimport matplotlib.pyplot as plt\nfrom matplotlib.widgets import Slider\n"
                 "fig, ax = plt.subplots()\nplt.subplots_adjust(bottom=0.25)\nx = np.linspace(-3, 3, 200)\n"
                 "line, = ax.plot(x, x ** 2)\ns = Slider(plt.axes([0.2, 0.1, 0.6, 0.04]), '系数 a', -2, 2, valinit=1)\n"
                 "s.on_changed(lambda a: (line.set_ydata(a * x ** 2), fig.canvas.draw_idle()))\n"
                 "s.set_val(0.5)\nplt.show()\n"},
        {"符号计算", "import sympy as sp\nimport numpy as np\nimport matplotlib.pyplot as plt\nx = sp.symbols('x')\n"
                     "f = sp.diff(sp.sin(x) * x ** 2, x)\ng = sp.lambdify(x, f, 'numpy')\nt = np.linspace(-3, 3, 100)\n"
                     "plt.plot(t, g(t))\nplt.title(sp.latex(f).join(['$', '$']))\nplt.show()\n"},
        {"读数据", "import numpy as np\nimport matplotlib.pyplot as plt\n"
                   "d = np.loadtxt('data.csv', delimiter=',', skiprows=1)\nplt.plot(d[:, 0], d[:, 1], 'o-')\n"
                   "plt.title('数据 %d 个' % len(d))\nplt.show()\n"},
    };
    start();
    int nth = 0;
    for (const auto& c : cases) {
        program->Result("CreateScript", Json{c.name});
        if (c.name == "读数据")
            WriteFile(root / "Scripts/工作区_01" / c.name / "data.csv", "x,y\n0,1\n1,3\n2,2\n");
        ++nth;
        auto ready = runToReady(c.name, c.code, nth);
        ASSERT_TRUE(ready) << c.name;
        EXPECT_EQ((*ready)["filename"], c.name);
        EXPECT_TRUE(forkedWarm(root / "Scripts/工作区_01" / c.name)) << c.name;
        stopRun(nth);
    }
    auto names = events->Names();
    EXPECT_EQ(std::ranges::count(names, "run:warning"), 0) << Json(names).dump();
    EXPECT_EQ(std::ranges::count(names, "run:failed"), 0) << Json(names).dump();
}

// Runs one after another through SaveAndRun: the second of each pair fails if it sees the first.
TEST_F(Confined, ARunSeesNothingOfTheRunBefore) {
    start();
    const auto scene = root / "Scripts/工作区_01/示例函数图";
    const std::string show = "import matplotlib.pyplot as plt\nplt.plot([0, 1])\nplt.show()\n";
    struct Pair {
        std::string first, second;
    };
    int nth = 0;
    for (const auto& [first, second] : std::vector<Pair>{
             {"import matplotlib\nmatplotlib.rcParams['lines.linewidth'] = 7\nimport numpy\nnumpy.left_behind = 1\n"
              "import wave, sys\nsys.path.append('/left')\nopen('/tmp/left', 'w').write('x')\n",
              "import matplotlib, numpy, sys, pathlib\nassert matplotlib.rcParams['lines.linewidth'] == 1.5\n"
              "assert not hasattr(numpy, 'left_behind')\nassert 'wave' not in sys.modules and '/left' not in sys.path\n"
              "assert not pathlib.Path('/tmp/left').exists()\n"},
             {"import numpy as np\nnp.random.seed(3)\nimport matplotlib.pyplot as plt\nplt.figure()\n",
              "import numpy as np\nimport matplotlib.pyplot as plt\nx = np.random.rand()\nnp.random.seed(3)\n"
              "assert x != np.random.rand()\nassert plt.get_fignums() == []\n"},
         }) {
        ++nth;
        ASSERT_TRUE(runToReady("示例函数图", first + show, nth));
        EXPECT_TRUE(forkedWarm(scene));
        stopRun(nth);
        ++nth;
        auto ready = runToReady("示例函数图", second + show, nth);
        ASSERT_TRUE(ready) << Json(events->Names()).dump();
        EXPECT_TRUE(forkedWarm(scene));
        stopRun(nth);
    }
    EXPECT_EQ(std::ranges::count(events->Names(), "run:failed"), 0) << Json(events->Names()).dump();
}

}  // namespace
}  // namespace glyphwick::testing
