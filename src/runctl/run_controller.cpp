/*
 * Starts scene runs. Each start checks that the runtime is ready, saves the script into the
 * current workspace, and hands the scene's folder to the runner along with callbacks that turn run
 * events into emitted events. starting_ is held from the status check until the runner returns,
 * and IsRunning reports busy while it is held. Pinned runs first take a ScenePin, which records
 * the workspace name, folder name, device and inode and keeps an open O_PATH descriptor. Later
 * they refuse to save or run if the workspace changed or the folder by that name is no longer the
 * same directory.
 */
#include "runctl/run_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"
#include "layout/scene_files.h"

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
    // The name SaveScript reports, rather than the one asked for, names the event, the folder and
    // the run.
    auto name = TRY(scenes_.SaveScript(workspace, scene, code)).name;
    events_.Emit("script:saved", events::EventPayload(name, "script saved before run"));
    auto dir = TRY(scenes_.SceneDir(workspace, name));
    return runner_.Run(runner::RunTarget{name, std::move(dir)}, eventsFor(name));
}

// Each callback captures this and the scene by value, so the controller must outlive the run's
// callbacks. The event and message views point at string literals, so they stay valid.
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

namespace {

// Each callback of the page's run events, then the observer's.
runner::Request chain(runner::Request first, runner::Request then) {
    auto both = [](auto a, auto b) {
        return [a = std::move(a), b = std::move(b)](const auto&... args) {
            if (a)
                a(args...);
            if (b)
                b(args...);
        };
    };
    runner::Request out;
    out.OnError = both(std::move(first.OnError), std::move(then.OnError));
    out.OnFinish = both(std::move(first.OnFinish), std::move(then.OnFinish));
    out.OnReady = both(std::move(first.OnReady), std::move(then.OnReady));
    out.OnStart = both(std::move(first.OnStart), std::move(then.OnStart));
    out.OnStop = both(std::move(first.OnStop), std::move(then.OnStop));
    out.onWarning = both(std::move(first.onWarning), std::move(then.onWarning));
    return out;
}

// stat follows the path as it resolves now, symlinks included.
Result<std::pair<dev_t, ino_t>> identity(const std::filesystem::path& dir) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0)
        return Fail(Error::FromErrno("stat", dir.string(), errno));
    return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

Result<ScenePin> SceneRunController::Pin(std::string_view scene) {
    auto workspace = TRY(workspaces_.Current());
    auto dir = TRY(scenes_.SceneDir(workspace, scene));
    if (!layout::IsSceneDir(dir))
        return Fail(fmt::format(fmt::runtime(kMsgSceneGone), text::Quote(scene)));
    // The descriptor keeps the opened directory referenced for as long as any copy of the pin
    // holds the shared_ptr, and the deleter closes it when the last copy goes.
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(Error::FromErrno("open", dir.string(), errno));
    std::shared_ptr<const int> folder(new int(fd), [](const int* held) {
        ::close(*held);
        delete held;
    });
    // fstat reads the directory that was actually opened, so device and inode describe it even if
    // the path changed after the IsSceneDir check.
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return Fail(Error::FromErrno("stat", dir.string(), errno));
    return ScenePin{workspace.Name(), dir.filename().string(), dir, st.st_dev, st.st_ino, std::move(folder)};
}

// Example: a scene folder deleted and recreated under the same name gets a new inode, so the pair
// differs and the scene is reported gone. A failing SceneDir or stat gives the same message.
Result<std::filesystem::path> SceneRunController::pinnedDir(const layout::WorkspaceLease& workspace,
                                                           const ScenePin& pin) {
    if (workspace.Name() != pin.workspace)
        return Fail(std::string(kMsgWorkspaceSwitched));
    auto dir = scenes_.SceneDir(workspace, pin.scene);
    auto same = dir ? identity(*dir) : Fail(dir.error());
    if (!same || *same != std::pair{pin.device, pin.inode} || !layout::IsSceneDir(*dir))
        return Fail(fmt::format(fmt::runtime(kMsgSceneGone), text::Quote(pin.scene)));
    return *dir;
}

Status SceneRunController::SavePinned(const ScenePin& pin, std::string_view code) {
    auto workspace = TRY(workspaces_.Current());
    // One workspace lease covers both the check and the save, so a workspace switch cannot slip in
    // between them.
    TRY(pinnedDir(workspace, pin));
    TRY(scenes_.SaveScript(workspace, pin.scene, code));
    return {};
}

Result<runner::RunId> SceneRunController::SaveAndRunPinned(const ScenePin& pin, std::string_view code,
                                                           std::string_view savedMessage, runner::Request observer,
                                                           std::stop_token stop) {
    std::lock_guard starting(starting_);
    auto status = TRY(runtime_.Status());
    if (!status.Ready)
        return Fail(status.Summary);
    // The lease of the save stays held until the run has started, as in SaveAndRun.
    auto workspace = TRY(workspaces_.Current());
    // The directory checked here is the one handed to the runner, and the save goes to the same
    // pinned workspace.
    auto dir = TRY(pinnedDir(workspace, pin));
    auto name = TRY(scenes_.SaveScript(workspace, pin.scene, code)).name;
    events_.Emit("script:saved", events::EventPayload(name, savedMessage));
    return runner_.RunReplacingScene(runner::RunTarget{name, dir}, chain(eventsFor(name), std::move(observer)), stop);
}

Result<bool> SceneRunController::StopRun(runner::RunId id) { return runner_.StopRun(id); }

Result<bool> SceneRunController::Stop() { return runner_.Stop(); }

// If the lock cannot be taken, a start is in progress, and that counts as running.
bool SceneRunController::IsRunning() {
    // Never waits: a rebuild asks this while holding the runtime's lock, which a starting run wants.
    std::unique_lock starting(starting_, std::try_to_lock);
    return !starting.owns_lock() || runner_.IsRunning();
}

void SceneRunController::Shutdown() { runner_.Shutdown(); }

}  // namespace glyphwick::runctl
