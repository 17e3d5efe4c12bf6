// Click to figure: the runtime manager's status check plus Run until ready, for a minimal figure under
// Xvfb, paired with the same script started directly with the runtime's interpreter; the duration of
// Status() with and without a reusable probe; unpacking the runtime archive.
//
//   build/release/bench/runner/runner_bench --benchmark_counters_tabular=true

#include <chrono>
#include <cstdlib>
#include <memory>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>

#include "env/manager.h"
#include "platform/process/process.h"
#include "runner/runner.h"
#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kFigure = "import matplotlib.pyplot as plt\nplt.plot([0, 1, 2], [0, 1, 4])\n";

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a click does before the figure: the status check, then Run until OnReady; then stop and wait for
// the end.
double viaRunner(env::Manager& manager, runner::Runner& r, const runner::RunTarget& target, double& statusMs) {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false, ended = false;
    auto mark = [&](bool& flag) {
        std::lock_guard lock(mu);
        flag = true;
        cv.notify_all();
    };
    runner::Request request;
    request.OnReady = [&] { mark(ready); };
    request.OnStop = request.OnFinish = [&] { mark(ended); };
    request.OnError = [&](const runner::RunError&) { mark(ended); };

    auto start = Clock::now();
    auto status = manager.Status();
    if (!status || !status->Ready)
        throw std::runtime_error("runtime not ready");
    statusMs += msSince(start);
    if (!r.Run(target, request))
        throw std::runtime_error("run failed to start");
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready || ended; });
    double ms = msSince(start);
    lock.unlock();
    (void)r.Stop();
    lock.lock();
    cv.wait(lock, [&] { return ended; });
    if (!ready)
        throw std::runtime_error("the figure never became ready");
    return ms;
}

// Directly: the same figure printing the sentinel itself just before show.
double direct(const std::filesystem::path& runtime, const std::filesystem::path& sceneDir) {
    auto options = process::Command(runtime / "bin/python3",
                                     {"-c", std::string(kFigure) + "print('" + runner::kReadySentinel + "', flush=True)\nplt.show()\n"});
    options.workDir = sceneDir;
    auto env = process::CurrentEnv();
    for (auto& entry : runner::BuildPythonEnv(runtime, std::getenv("PATH")))
        env.push_back(std::move(entry));
    options.env = process::MergeEnv(env);
    auto start = Clock::now();
    auto child = process::Child::Spawn(options);
    if (!child)
        throw std::runtime_error(child.error().Message());
    double ms = -1;
    runner::ReadyReader reader([&] {
        ms = msSince(start);
        (void)runner::KillProcessTree(child->Pid());
    });
    (void)child->Drain([&](std::string_view c) { reader.Write(c); }, {});
    (void)child->Wait();
    if (ms < 0)
        throw std::runtime_error("the direct figure never became ready");
    return ms;
}

// A workspace with the figure's scene and a runtime that start-up's EnsureReady has probed, as before
// the first click.
struct ClickScene {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    testing::FakeWorkspaces workspaces;
    runner::RunTarget target;
    std::unique_ptr<env::Manager> manager;

    ClickScene() {
        testing::EnsureXvfb();
        locations.runtime = testing::SharedRuntime();
        locations.archive = testing::RuntimeArchive();
        workspaces.current = root / "Scripts/ws";
        target = runner::RunTarget{"bench", workspaces.current / "bench"};
        testing::WriteFile(target.sceneDir / "main.py", std::string(kFigure) + "plt.show()\n");
        manager = std::make_unique<env::Manager>(workspaces, locations);
        if (!manager->EnsureReady({}))
            throw std::runtime_error("runtime not ready");
    }
};

void BM_RunToReady(benchmark::State& state) {
    ClickScene scene;
    auto& [root, locations, workspaces, target, managerPtr] = scene;
    env::Manager& manager = *managerPtr;
    runner::Runner r(locations, testing::SharedLauncher());

    double runnerTotal = 0, directTotal = 0, statusTotal = 0;
    // One untimed pair first: the first figure of a process warms caches that both paths share.
    (void)viaRunner(manager, r, target, statusTotal);
    (void)direct(locations.runtime, target.sceneDir);
    statusTotal = 0;
    for (auto _ : state) {
        // Alternate which goes first so drift in machine load hits both alike.
        double a, b;
        if (state.iterations() % 2 == 0) {
            a = viaRunner(manager, r, target, statusTotal);
            b = direct(locations.runtime, target.sceneDir);
        } else {
            b = direct(locations.runtime, target.sceneDir);
            a = viaRunner(manager, r, target, statusTotal);
        }
        runnerTotal += a;
        directTotal += b;
        state.SetIterationTime(a / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["runner_ms"] = runnerTotal / n;
    state.counters["direct_ms"] = directTotal / n;
    state.counters["status_ms"] = statusTotal / n;
    state.counters["ratio"] = runnerTotal / directTotal;
}
BENCHMARK(BM_RunToReady)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The cost of the sandbox: the same click, confined and unconfined, alternating in one run.
void BM_ConfinedVsUnconfined(benchmark::State& state) {
    ClickScene scene;
    auto& [root, locations, workspaces, target, managerPtr] = scene;
    env::Manager& manager = *managerPtr;
    if (!testing::SharedLauncher().Confinement().Confined)
        throw std::runtime_error("this machine cannot confine: " + testing::SharedLauncher().Confinement().Reason);
    confinement::Confinement none({.Bwrap = {}, .Disabled = true});
    runner::SceneLauncher openLauncher(none);
    runner::Runner confined(locations, testing::SharedLauncher());
    runner::Runner open(locations, openLauncher);

    double confinedTotal = 0, openTotal = 0, statusTotal = 0;
    (void)viaRunner(manager, confined, target, statusTotal);
    (void)viaRunner(manager, open, target, statusTotal);
    for (auto _ : state) {
        double a, b;
        if (state.iterations() % 2 == 0) {
            a = viaRunner(manager, confined, target, statusTotal);
            b = viaRunner(manager, open, target, statusTotal);
        } else {
            b = viaRunner(manager, open, target, statusTotal);
            a = viaRunner(manager, confined, target, statusTotal);
        }
        confinedTotal += a;
        openTotal += b;
        state.SetIterationTime(a / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["confined_ms"] = confinedTotal / n;
    state.counters["unconfined_ms"] = openTotal / n;
    state.counters["ratio"] = confinedTotal / openTotal;
}
BENCHMARK(BM_ConfinedVsUnconfined)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Warm starts: the same click forked from the warm interpreter, started cold (confined, as before) and
// started bare, alternating in one run; then the warm interpreter's memory at rest.
void BM_WarmVsColdVsBare(benchmark::State& state) {
    ClickScene scene;
    auto& [root, locations, workspaces, target, managerPtr] = scene;
    env::Manager& manager = *managerPtr;
    confinement::Confinement confinement;
    if (!confinement.Status().Confined)
        throw std::runtime_error("this machine cannot confine: " + confinement.Status().Reason);
    runner::SceneLauncher warmLauncher(confinement, {.scenesRoot = root / "Scripts", .warmStarts = true});
    runner::SceneLauncher coldLauncher(confinement, {.scenesRoot = {}, .warmStarts = false});
    warmLauncher.Prepare(locations.runtime);
    if (!warmLauncher.WarmProcess().WaitReady(std::chrono::minutes(3)))
        throw std::runtime_error("the warm interpreter did not become ready");
    runner::Runner warm(locations, warmLauncher);
    runner::Runner cold(locations, coldLauncher);

    double warmTotal = 0, coldTotal = 0, bareTotal = 0, statusTotal = 0;
    (void)viaRunner(manager, warm, target, statusTotal);
    (void)viaRunner(manager, cold, target, statusTotal);
    (void)direct(locations.runtime, target.sceneDir);
    for (auto _ : state) {
        double w = 0, c = 0, b = 0;
        // Rotate the order so drift in machine load hits all three alike.
        for (int k = 0; k < 3; ++k) {
            switch ((state.iterations() + static_cast<benchmark::IterationCount>(k)) % 3) {
            case 0: w = viaRunner(manager, warm, target, statusTotal); break;
            case 1: c = viaRunner(manager, cold, target, statusTotal); break;
            default: b = direct(locations.runtime, target.sceneDir); break;
            }
        }
        warmTotal += w;
        coldTotal += c;
        bareTotal += b;
        state.SetIterationTime(w / 1000.0);
    }
    if (warmLauncher.Counts().cold != 0)
        throw std::runtime_error("a warm click started cold");
    const double n = static_cast<double>(state.iterations());
    state.counters["warm_ms"] = warmTotal / n;
    state.counters["cold_ms"] = coldTotal / n;
    state.counters["bare_ms"] = bareTotal / n;
    state.counters["warm_vs_bare"] = warmTotal / bareTotal;
    state.counters["cold_vs_bare"] = coldTotal / bareTotal;
    // The warm interpreter at rest: every process of its sandbox.
    auto pid = warmLauncher.WarmProcess().ReadyPid();
    if (!pid)
        throw std::runtime_error("the warm interpreter is gone");
    auto mem = testing::TreeMemory(*pid);
    state.counters["warm_pss_mib"] = mem.pssKiB / 1024.0;
    state.counters["warm_rss_mib"] = mem.rssKiB / 1024.0;
}
BENCHMARK(BM_WarmVsColdVsBare)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Argument 0: a new manager for every question (the import probe runs each time); 1: one manager, whose
// passed probe is reused while the runtime is unchanged.
void BM_Status(benchmark::State& state) {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    locations.runtime = testing::SharedRuntime();
    locations.archive = testing::RuntimeArchive();
    testing::FakeWorkspaces workspaces;
    workspaces.current = root / "Scripts/ws";
    auto manager = std::make_unique<env::Manager>(workspaces, locations);
    (void)manager->Status();
    for (auto _ : state) {
        if (state.range(0) == 0)
            manager = std::make_unique<env::Manager>(workspaces, locations);
        auto status = manager->Status();
        if (!status || !status->Ready)
            state.SkipWithError("runtime not ready");
    }
}
BENCHMARK(BM_Status)->Arg(0)->Arg(1)->ArgNames({"reuse"})->Iterations(10)->Unit(benchmark::kMillisecond);

// Unpacking into an empty root, including the import probe before and after.
struct Scratch {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    testing::FakeWorkspaces workspaces;
    Scratch() {
        locations.runtime = root / "runtime";
        locations.temp = root / "runtime.tmp";
        locations.archive = testing::RuntimeArchive();
        locations.extractor = "/usr/bin/7za";
        workspaces.current = root / "Scripts/ws";
    }
};

void BM_UnpackRuntime(benchmark::State& state) {
    testing::KeepMatplotlibOffHome();
    std::unique_ptr<Scratch> scratch;
    for (auto _ : state) {
        state.PauseTiming();
        scratch.reset();
        scratch = std::make_unique<Scratch>();
        env::Manager manager(scratch->workspaces, scratch->locations);
        state.ResumeTiming();
        if (!manager.EnsureReady({}))
            state.SkipWithError("unpacking failed");
    }
    scratch.reset();
}
BENCHMARK(BM_UnpackRuntime)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glyphwick

BENCHMARK_MAIN();
