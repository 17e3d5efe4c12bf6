/*
 * Runs SceneRunController end to end on a real runtime. Each test builds a Fixture that wires
 * workspaces, the scene store, the runtime manager, the runner and a RecordingSink into one
 * controller, then calls SaveAndRun. It checks the events the sink recorded and the files left in
 * the scene folder. The sink's onEmit hook runs on the emitting thread before an event is stored,
 * so tests use it to act partway through a save-and-run; names() then blocks until the run ends.
 */
#include "runctl/run_controller.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::runctl {
namespace {

namespace stdfs = std::filesystem;

// Records events from any thread; a hook may act on one while the emitter waits.
class RecordingSink final : public events::EventSink {
public:
    std::function<void(std::string_view)> onEmit;

    void Emit(std::string_view name, const OrderedJson& payload) override {
        // The hook runs before mu_ is taken, so it may block on another thread while other threads
        // can still use the sink.
        if (onEmit)
            onEmit(name);
        std::lock_guard lock(mu_);
        events_.emplace_back(std::string(name), payload);
        cv_.notify_all();
    }
    // Waits for the run to end and returns the event names. The wait guards against a hang only.
    std::vector<std::string> names() {
        std::unique_lock lock(mu_);
        // Any of run:finished, run:failed or run:stopped ends the wait. After 90 seconds it
        // returns whatever has arrived, so a hang shows as a wrong list rather than a stuck test.
        cv_.wait_for(lock, std::chrono::seconds(90), [&] {
            for (auto& [name, _] : events_)
                if (name == "run:finished" || name == "run:failed" || name == "run:stopped")
                    return true;
            return false;
        });
        std::vector<std::string> out;
        for (auto& [name, _] : events_)
            out.push_back(name);
        return out;
    }
    // Returns the first payload stored under that name, or a JSON null when no such event was
    // emitted.
    OrderedJson payload(std::string_view name) {
        std::lock_guard lock(mu_);
        for (auto& [n, p] : events_)
            if (n == name)
                return p;
        return nullptr;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, OrderedJson>> events_;
};

struct Fixture {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    workspaces::Manager workspaces;
    store::Store scenes{workspaces};
    env::Manager runtime{workspaces, locations};
    RecordingSink sink;  // outlives the runner, whose thread may still emit
    runner::Runner runner{locations, testing::SharedLauncher()};
    // Declared last, so every member it is built from already exists, and it is destroyed before
    // them.
    SceneRunController controller{workspaces, scenes, runtime, runner, sink};

    Fixture() {
        testing::KeepMatplotlibOffHome();
        locations.runtime = testing::SharedRuntime();
        locations.archive = root / "resources/runtime/runtime.7z";
        locations.extractor = root / "resources/runtime/7zip/7za";
        locations.temp = root / "runtime.tmp";
    }
    // For example scene("甲", "圆") is root/Scripts/甲/圆, the folder whose main.py holds the code.
    stdfs::path scene(std::string_view workspace, std::string_view name) {
        return root / "Scripts" / workspace / name;
    }
};

// The script leaves a mark in the folder it runs in.
constexpr std::string_view kMarkingScript = "open('ran.txt', 'w').write('here')\n";

TEST(RunController, SavesThenRunsWithTheFiveEventsNamingTheScene) {
    Fixture f;
    ASSERT_TRUE(f.workspaces.Create("甲"));
    std::promise<bool> busyWhileStarting;
    f.sink.onEmit = [&](std::string_view name) {
        if (name == "script:saved")
            busyWhileStarting.set_value(std::async(std::launch::async, [&] { return f.controller.IsRunning(); }).get());
    };
    // The .py suffix is dropped, so the scene is 圆 in 甲. 甲 is the workspace created last, which
    // the last test shows becomes current.
    auto run = f.controller.SaveAndRun("圆.py", kMarkingScript);
    ASSERT_TRUE(run) << run.error().Message();
    EXPECT_EQ(f.sink.names(), (std::vector<std::string>{"script:saved", "run:started", "run:finished"}));
    EXPECT_TRUE(busyWhileStarting.get_future().get()) << "a rebuild must see a starting run as busy";
    EXPECT_EQ(f.sink.payload("script:saved").dump(), R"({"filename":"圆","message":"script saved before run"})");
    EXPECT_EQ(f.sink.payload("run:finished").dump(), R"({"filename":"圆","message":"python process finished"})");
    EXPECT_EQ(testing::ReadFile(f.scene("甲", "圆") / "main.py"), kMarkingScript);
    EXPECT_TRUE(stdfs::exists(f.scene("甲", "圆") / "ran.txt"));
    EXPECT_FALSE(f.controller.IsRunning());
}

TEST(RunController, AProblemWhileDrawingBecomesARunWarning) {
    testing::EnsureXvfb();
    Fixture f;
    ASSERT_TRUE(f.workspaces.Create("甲"));
    // A timer draws and closes the figure 300 ms after it shows, so the missing-glyph warning
    // falls between run:ready and run:finished.
    auto run = f.controller.SaveAndRun("方框", "import matplotlib.pyplot as plt\nfig = plt.figure()\nplt.title('\\U000E0100')\n"
                                             "def close():\n    fig.canvas.draw()\n    plt.close(fig)\n"
                                             "t = fig.canvas.new_timer(interval=300)\nt.add_callback(close)\nt.start()\nplt.show()\n");
    ASSERT_TRUE(run) << run.error().Message();
    EXPECT_EQ(f.sink.names(), (std::vector<std::string>{"script:saved", "run:started", "run:ready", "run:warning", "run:finished"}));
    EXPECT_EQ(f.sink.payload("run:warning").dump(),
              R"({"filename":"方框","message":"Glyph 917760 (\\N{VARIATION SELECTOR-17}) missing from current font."})");
}

TEST(RunController, RuntimeNotReadyRefusesBeforeSaving) {
    Fixture f;
    // A runtime folder that does not exist makes the runtime manager report not ready.
    f.locations.runtime = f.root / "no-runtime";
    ASSERT_TRUE(f.workspaces.Create("甲"));
    auto run = f.controller.SaveAndRun("圆", "print(1)\n");
    ASSERT_FALSE(run);
    auto status = f.runtime.Status();
    ASSERT_TRUE(status);
    // The refusal repeats the runtime status summary word for word, and it comes before any save,
    // so no scene folder is made.
    EXPECT_EQ(run.error().Message(), status->Summary);
    EXPECT_FALSE(stdfs::exists(f.scene("甲", "圆")));
}

// A switch asked for while the code is being saved waits until the run has started: the code and the
// run both stay in the workspace that was current, never the same-named scene of the other one.
TEST(RunController, AWorkspaceSwitchCannotSplitSaveAndRun) {
    Fixture f;
    ASSERT_TRUE(f.workspaces.Create("乙"));
    // 乙 gets its own scene 圆, so a run that slipped into 乙 would leave ran.txt there.
    ASSERT_TRUE(f.scenes.SaveScript("圆", kMarkingScript));
    ASSERT_TRUE(f.workspaces.Create("甲"));
    std::future<Status> switched;
    f.sink.onEmit = [&](std::string_view name) {
        if (name != "script:saved")
            return;
        // The switch runs on its own thread. Waiting at most 500 ms lets a held-off switch time
        // out here and finish once the run has started.
        switched = std::async(std::launch::async, [&] { return f.workspaces.Switch("乙"); });
        // Gives a switch that is not held off the time to land before the run starts.
        switched.wait_for(std::chrono::milliseconds(500));
    };
    auto run = f.controller.SaveAndRun("圆", kMarkingScript);
    ASSERT_TRUE(run) << run.error().Message();
    // Waits for the run to end before reading the switch result and the files.
    f.sink.names();
    ASSERT_TRUE(switched.get());
    EXPECT_TRUE(stdfs::exists(f.scene("甲", "圆") / "ran.txt"));
    EXPECT_FALSE(stdfs::exists(f.scene("乙", "圆") / "ran.txt"));
    // The switch was delayed, not dropped.
    EXPECT_EQ(f.workspaces.CurrentName().value(), "乙");
}

}  // namespace
}  // namespace glyphwick::runctl
