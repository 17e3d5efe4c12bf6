/*
 * Runs one scene as a trial and turns the outcome into a RehearsalResult. Run launches the process
 * with callbacks that write into a shared Progress block. It waits on that block's condition
 * variable until a window is announced, the process exits or the ready time-out passes, then polls
 * for the window by pid. A window found is minimised and closed; otherwise the error, the early
 * exit or the time-out becomes the message. current_ under mu_ lets Shutdown stop the process from
 * another thread, and a Finally guard stops and reaps it on every return path.
 */
#include "screening/rehearsal.h"

#include <condition_variable>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/finally.h"
#include "core/text.h"
#include "screening/window_control.h"

namespace glyphwick::screening {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The line a teacher needs, e.g. "ZeroDivisionError: division by zero".
std::string summary(const runner::RunError& error) {
    // Trimming first drops trailing newlines, so the last non-empty line is kept; a text without a
    // newline comes back whole, trimmed.
    const std::string text = error.Text();
    std::string_view rest = text::TrimSpace(text);
    if (auto newline = rest.rfind('\n'); newline != std::string_view::npos)
        rest.remove_prefix(newline + 1);
    return std::string(text::TrimSpace(rest));
}

}  // namespace

OrderedJson ToJson(const RehearsalResult& result) {
    return OrderedJson{{"status", result.Status}, {"startMillis", result.StartMillis}, {"error", result.Error}};
}

// Strictly greater: exactly 3000 ms is still "ready", and 3001 ms is "slow".
std::string RehearsalStatus(std::chrono::milliseconds startTime) {
    return startTime > kSlowRehearsal ? "slow" : "ready";
}

Rehearsal::Rehearsal(runner::SceneLauncher& launcher, std::chrono::milliseconds readyTimeout)
    : launcher_(launcher), readyTimeout_(readyTimeout) {}

// shutDown_ stays set, so a Run launched afterwards stops its process as soon as it registers it.
void Rehearsal::Shutdown() {
    std::lock_guard lock(mu_);
    shutDown_ = true;
    if (current_)
        (void)current_->Stop();
}

RehearsalResult Rehearsal::Run(const std::filesystem::path& runtimeDir, const std::filesystem::path& sceneDir) {
    // What the process's watcher reports, shared with it: it may outlive this call by a moment.
    struct Progress {
        std::mutex mu;
        std::condition_variable cv;
        pid_t windowPid = 0;
        bool exited = false;
        std::optional<runner::RunError> error;
    };
    // Each callback holds the shared_ptr, so the watcher thread can still write into it after Run
    // has returned.
    auto progress = std::make_shared<Progress>();
    // Every change is made under progress->mu and wakes the waiter, so the wait below cannot miss
    // one.
    auto note = [progress](auto change) {
        std::lock_guard lock(progress->mu);
        change(*progress);
        progress->cv.notify_all();
    };
    ProcessCallbacks callbacks;
    callbacks.onWindowReady = [note](pid_t pid) { note([pid](Progress& p) { p.windowPid = pid; }); };
    callbacks.onExited = [note] { note([](Progress& p) { p.exited = true; }); };
    callbacks.onError = [note](const runner::RunError& e) { note([&e](Progress& p) { p.error = e; }); };

    const auto started = Clock::now();
    auto launched = SceneProcess::Launch(launcher_, runtimeDir, sceneDir, std::move(callbacks));
    // Nothing was started, so the start time is 0.
    if (!launched)
        return RehearsalResult{"failed", 0, launched.error().Message()};
    std::shared_ptr<SceneProcess> process(std::move(*launched));
    {
        std::lock_guard lock(mu_);
        // Testing shutDown_ under the same lock as storing current_ covers a Shutdown that ran
        // between the launch and this point.
        current_ = process;
        if (shutDown_)
            (void)process->Stop();
    }
    // Every way out kills what is left of the process tree and reaps it.
    Finally reaped{[this, &process] {
        (void)process->Stop();
        // The process is stopped and reaped before current_ is cleared, so Shutdown never sees a
        // process that is still running but unregistered.
        process->WaitEnded();
        std::lock_guard lock(mu_);
        current_.reset();
    }};

    // Counted from before the launch, so the launch itself uses up part of readyTimeout_.
    const auto deadline = started + readyTimeout_;
    pid_t windowPid = 0;
    {
        std::unique_lock lock(progress->mu);
        // On a time-out or an exit without the window sentinel, windowPid stays 0 and the polling
        // loop is skipped.
        progress->cv.wait_until(lock, deadline, [&] { return progress->windowPid != 0 || progress->exited; });
        windowPid = progress->windowPid;
    }
    // Starts as a failure, so a windowPid of 0 goes straight to the failure path.
    Result<WindowId> window = Fail("窗口未出现");
    // The wrapper prints the window-ready sentinel before calling the real show, so the window may
    // not exist yet. The lookup is retried every 20 ms until it succeeds, the deadline passes or
    // the process ends.
    while (windowPid != 0) {
        window = FindWindowByPid(windowPid, 0ms);
        if (window || Clock::now() >= deadline || process->Ended())
            break;
        std::this_thread::sleep_for(20ms);
    }
    // Includes the polling, so StartMillis runs from launch to the window being found, or to
    // giving up.
    const auto startTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (window) {
        (void)MinimizeWindow(*window);
        (void)CloseWindow(*window);
        return RehearsalResult{RehearsalStatus(startTime), startTime.count(), ""};
    }
    (void)process->Stop();
    process->WaitEnded();
    std::lock_guard lock(progress->mu);
    if (progress->error)
        return RehearsalResult{"failed", startTime.count(), summary(*progress->error)};
    if (progress->exited)
        return RehearsalResult{"failed", startTime.count(), "脚本结束前没有显示窗口"};
    // readyTimeout_ shown in seconds, e.g. 15000 ms prints 15 and 12500 ms prints 12.5.
    return RehearsalResult{"failed", startTime.count(),
                           fmt::format("{} 秒内未出现窗口", readyTimeout_.count() / 1000.0)};
}

}  // namespace glyphwick::screening
