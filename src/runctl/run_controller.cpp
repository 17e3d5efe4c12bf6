#include "runctl/run_controller.h"

#include <string>
#include <utility>

namespace glyphwick::runctl {

SceneRunController::SceneRunController(layout::WorkspaceDirs& workspaces, store::Store& scenes,
                                       env::Manager& runtime, runner::Runner& runner, events::EventSink& events)
    : workspaces_(workspaces),
      scenes_(scenes), runtime_(runtime), runner_(runner), events_(events) {}

Status SceneRunController::SaveAndRun(std::string_view scene, std::string_view code) {
    // Held until the process has started: a rebuild that asks meanwhile finds the controller busy
    // and cannot delete the runtime between the status check and the start.
    std::lock_guard starting(starting_);
    auto status = TRY(runtime_.Status());
    if (!status.Ready)
        return Fail(status.Summary);
    // The save and the run's scene folder come from one pinned workspace: a switch in between must
    // not send this code into another workspace's scene of the same name.
    auto workspace = TRY(workspaces_.Current());
    auto name = TRY(scenes_.SaveScript(workspace, scene, code));
    events_.Emit("script:saved", events::EventPayload(name, "script saved before run"));
    auto dir = TRY(scenes_.SceneDir(workspace, name));
    return runner_.Run(runner::RunTarget{name, std::move(dir)}, eventsFor(name));
}

runner::Request SceneRunController::eventsFor(const std::string& scene) {
    auto emitter = [this, scene](std::string_view event, std::string_view message) {
        return [this, scene, event, message] { events_.Emit(event, events::EventPayload(scene, message)); };
    };
    runner::Request request;
    request.OnStart = emitter("run:started", "python process started");
    request.OnReady = emitter("run:ready", "python visualization ready");
    request.OnFinish = emitter("run:finished", "python process finished");
    request.OnStop = emitter("run:stopped", "python process stopped");
    request.onWarning = [this, scene](std::string message) {
        events_.Emit("run:warning", events::EventPayload(scene, std::move(message)));
    };
    request.OnError = [this, scene](const runner::RunError& error) {
        events_.Emit("run:failed", runner::ToJson(runner::PayloadFor(scene, error)));
    };
    return request;
}

Result<bool> SceneRunController::Stop() { return runner_.Stop(); }

bool SceneRunController::IsRunning() {
    // Never waits: a rebuild asks this while holding the runtime's lock, which a starting run wants.
    std::unique_lock starting(starting_, std::try_to_lock);
    return !starting.owns_lock() || runner_.IsRunning();
}

void SceneRunController::Shutdown() { runner_.Shutdown(); }

}  // namespace glyphwick::runctl
