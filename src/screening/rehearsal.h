#pragma once
// Rehearsal: one scene started off screen, its window awaited and closed again, and the process tree
// reaped before the answer, so the presenter learns before the lesson which scenes start and how fast.
//
// Thread-safety: Run and Shutdown may be called from any thread; Run by one caller at a time (the
// session claims it). Shutdown kills the scene being rehearsed and any launched after it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "runner/runner.h"
#include "screening/scene_process.h"

namespace glyphwick::screening {

struct RehearsalResult {
    std::string Status;  // "ready", "slow" (window after more than kSlowRehearsal) or "failed"
    long long StartMillis = 0;
    std::string Error;  // for "failed": the error's last line
};
inline constexpr std::chrono::milliseconds kSlowRehearsal{3000};
OrderedJson ToJson(const RehearsalResult& result);
// "slow" above the threshold, else "ready".
std::string RehearsalStatus(std::chrono::milliseconds startTime);

class Rehearsal {
public:
    Rehearsal(runner::SceneLauncher& launcher, std::chrono::milliseconds readyTimeout);

    // Starts the scene's process minimised, waits up to the ready time-out for its window, closes it
    // and reaps the process before returning; a scene that cannot start is a "failed" result.
    RehearsalResult Run(const std::filesystem::path& runtimeDir, const std::filesystem::path& sceneDir);
    void Shutdown();

private:
    runner::SceneLauncher& launcher_;
    std::chrono::milliseconds readyTimeout_;
    // Guards the process under rehearsal against a Shutdown from another thread.
    std::mutex mu_;
    bool shutDown_ = false;
    std::shared_ptr<SceneProcess> current_;
};

}  // namespace glyphwick::screening
