#pragma once
// The workflow's check of one run: the first outcome of the run counts, except that "ready" stands
// only once the script has lived a short grace after it (the ready line is printed just before the
// window is shown, so a script that dies right after never showed a figure). A problem reported
// within the grace is a run error; later ones are the figure's own business.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "ai/workflow/workflow.h"
#include "runctl/run_controller.h"
#include "runner/scene_launcher.h"

namespace glyphwick::ai::workflow {

inline constexpr std::chrono::milliseconds kReadyGrace{1000};
inline constexpr std::string_view kMsgOtherSceneRunning = "另一个场景的 Python 进程正在运行，请先停止后再让 AI 检查";
inline constexpr std::string_view kSavedBeforeCheck = "script saved before AI workflow run";

// Collects the callbacks of one run (from the runner's threads) and hands one outcome to the waiter.
// Thread-safe.
class RunCheck {
public:
    void Ready();
    // An error exit.
    void Problem(std::string text);
    // A problem met while the figure was drawn: within the grace it fails the check like an error
    // exit, but the process lives on (its window is still open).
    void Warning(std::string text);
    void Finished();
    void Stopped();

    // The outcome, waiting at most grace after ready. On a stop request stopRun is called once, and
    // the outcome is "interrupted" (or "failed" with the stop's error); a kill's own end is then awaited.
    ExecutionResult Wait(std::stop_token stop, std::chrono::milliseconds grace,
                         const std::function<Result<bool>()>& stopRun);

private:
    void decide(ExecutionResult outcome);

    std::mutex mu_;
    std::condition_variable_any changed_;
    std::optional<std::chrono::steady_clock::time_point> readyAt_;
    std::optional<ExecutionResult> decided_;
    bool closed_ = false;  // the waiter has its answer; later reports are dropped
    bool ended_ = false;   // the run's last callback came
};

// The executor over the scene run controller: saves into the pinned scene, runs it with the page's
// run events, and checks the run. Thread-safe (each call has its own check).
class RunExecutor final : public Executor {
public:
    // runs must outlive the executor.
    RunExecutor(runctl::SceneRunController& runs, runner::SceneLauncher& launcher,
                std::chrono::milliseconds grace = kReadyGrace);

    Result<runctl::ScenePin> Pin(std::string_view scene) override;
    Status MayRun() override;
    ExecutionResult Execute(std::stop_token stop, const runctl::ScenePin& pin, std::string_view code) override;
    Status Restore(const runctl::ScenePin& pin, std::string_view code) override;

private:
    runctl::SceneRunController& runs_;
    runner::SceneLauncher& launcher_;
    std::chrono::milliseconds grace_;
};

}  // namespace glyphwick::ai::workflow
