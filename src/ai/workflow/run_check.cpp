#include "ai/workflow/run_check.h"

#include <utility>

#include "scriptsafety/scriptsafety.h"

namespace glyphwick::ai::workflow {

namespace {

ExecutionResult outcome(std::string_view status, std::string text = {}, bool codeAtFault = true) {
    return ExecutionResult{std::string(status), std::move(text), codeAtFault};
}

}  // namespace

void RunCheck::Ready() {
    std::lock_guard lock(mu_);
    if (!readyAt_)
        readyAt_ = std::chrono::steady_clock::now();
    changed_.notify_all();
}

void RunCheck::Problem(std::string text) {
    std::lock_guard lock(mu_);
    ended_ = true;
    decide(outcome("failed", std::move(text)));
}

void RunCheck::Warning(std::string text) {
    std::lock_guard lock(mu_);
    decide(outcome("failed", std::move(text)));
}

void RunCheck::Finished() {
    std::lock_guard lock(mu_);
    ended_ = true;
    // After the window was shown, a clean end is the user closing it: the figure was there.
    decide(outcome(readyAt_ ? "ready" : "finished"));
}

void RunCheck::Stopped() {
    std::lock_guard lock(mu_);
    ended_ = true;
    decide(outcome("interrupted", std::string(kMsgInterrupted)));
}

void RunCheck::decide(ExecutionResult result) {
    if (!closed_ && !decided_)
        decided_ = std::move(result);
    changed_.notify_all();
}

ExecutionResult RunCheck::Wait(std::stop_token stop, std::chrono::milliseconds grace,
                               const std::function<Result<bool>()>& stopRun) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, stop, [&] { return decided_ || readyAt_; });
    if (!decided_ && readyAt_ && !stop.stop_requested()) {
        const bool early = changed_.wait_until(lock, stop, *readyAt_ + grace, [&] { return decided_.has_value(); });
        if (!early && !stop.stop_requested()) {
            closed_ = true;
            return outcome("ready");
        }
    }
    closed_ = true;
    if (decided_)
        return *decided_;
    // Stopped while checking: this run is ended, whatever else runs is not.
    lock.unlock();
    auto stopped = stopRun();
    lock.lock();
    if (!stopped)
        return outcome("failed", stopped.error().Message());
    if (*stopped)
        changed_.wait(lock, [&] { return ended_; });
    return outcome("interrupted", std::string(kMsgInterrupted));
}

RunExecutor::RunExecutor(runctl::SceneRunController& runs, runner::SceneLauncher& launcher,
                         std::chrono::milliseconds grace)
    : runs_(runs), launcher_(launcher), grace_(grace) {}

Result<runctl::ScenePin> RunExecutor::Pin(std::string_view scene) { return runs_.Pin(scene); }

Status RunExecutor::MayRun() {
    if (!launcher_.UnconfinedAllowed())
        return Fail(std::string(kMsgUnconfined));
    return {};
}

Status RunExecutor::Restore(const runctl::ScenePin& pin, std::string_view code) { return runs_.SavePinned(pin, code); }

ExecutionResult RunExecutor::Execute(std::stop_token stop, const runctl::ScenePin& pin, std::string_view code) {
    // Shared with the callbacks, which outlive this call: closing the window later still reports.
    auto check = std::make_shared<RunCheck>();
    runner::Request observer{
        .OnError = [check](const runner::RunError& error) { check->Problem(error.Text()); },
        .OnFinish = [check] { check->Finished(); },
        .OnReady = [check] { check->Ready(); },
        .OnStart = {},
        .OnStop = [check] { check->Stopped(); },
        .onWarning = [check](std::string text) { check->Warning(std::move(text)); },
    };
    auto run = runs_.SaveAndRunPinned(pin, code, kSavedBeforeCheck, std::move(observer), stop);
    if (!run) {
        if (stop.stop_requested())
            return outcome("interrupted", std::string(kMsgInterrupted));
        const auto& error = run.error();
        // A refused script is the code's fault; a busy runner, a runtime that is not ready or a save
        // that could not be made are not, and no repair could mend them.
        if (error.Kind() == scriptsafety::kValidationErrorKind)
            return outcome("failed", error.Message());
        std::string text = error.Kind() == runner::kBusyErrorKind ? std::string(kMsgOtherSceneRunning) : error.Message();
        return outcome("failed", std::move(text), false);
    }
    const runner::RunId id = *run;
    return check->Wait(stop, grace_, [this, id] { return runs_.StopRun(id); });
}

}  // namespace glyphwick::ai::workflow
