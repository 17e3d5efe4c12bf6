#pragma once
// Saving and running a scene on the user's behalf: runtime readiness, save, run, the five run events
// and "run:warning" for each problem met while the figure was drawn. The page's run button, and later
// the AI workflow and screening, go through here.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "env/manager.h"
#include "events/event_sink.h"
#include "layout/dirs.h"
#include "runner/runner.h"
#include "store/scene_store.h"

namespace glyphwick::runctl {

class RunController {
public:
    virtual ~RunController() = default;
    // Checks the runtime, saves code as the scene's script ("script:saved"), and starts the run whose
    // events follow. Returns once the process has started or failed to.
    virtual Status SaveAndRun(std::string_view scene, std::string_view code) = 0;
    // true when a running process was asked to end.
    virtual Result<bool> Stop() = 0;
    // A run is active or being started. Never blocks.
    virtual bool IsRunning() = 0;
    // Kills the current run, for application exit.
    virtual void Shutdown() = 0;
};

// A scene fixed when a long task on it starts (the AI workflow): its workspace by name and its folder by
// identity, so that a later save goes into that very scene or fails; a switch, rename or delete in
// between is never followed into another scene, and a deleted scene is not brought back.
struct ScenePin {
    std::string workspace;
    std::string scene;  // as its folder is named
    std::filesystem::path dir;
    dev_t device = 0;
    ino_t inode = 0;
    // The folder held open while the pin lives: its inode cannot be freed and given to a new folder
    // of the same name, so device and inode stay a sound identity.
    std::shared_ptr<const int> folder;
};

inline constexpr std::string_view kMsgWorkspaceSwitched = "工作区已切换或改名，AI 工作流已停止，没有写入其他场景";
// {} is the scene's name in double quotes.
inline constexpr std::string_view kMsgSceneGone = "场景 {} 已被重命名或删除，AI 工作流已停止";

// The run controller over the real services. Thread-safe: the runner admits one run at a time and
// the store serialises writes; the scene's workspace is resolved once per call.
class SceneRunController final : public RunController {
public:
    SceneRunController(layout::WorkspaceDirs& workspaces, store::Store& scenes, env::Manager& runtime,
                       runner::Runner& runner, events::EventSink& events);

    Status SaveAndRun(std::string_view scene, std::string_view code) override;
    Result<bool> Stop() override;
    bool IsRunning() override;
    void Shutdown() override;

    // Pins an existing scene of the current workspace.
    Result<ScenePin> Pin(std::string_view scene);
    // Saves code into the pinned scene only (no event).
    Status SavePinned(const ScenePin& pin, std::string_view code);
    // As SaveAndRun, into the pinned scene, with "script:saved" carrying savedMessage; observer's
    // callbacks follow the run events. A run of the same scene that still goes (its window left open)
    // is stopped first; another scene's run refuses the start. Answers the run's id.
    Result<runner::RunId> SaveAndRunPinned(const ScenePin& pin, std::string_view code, std::string_view savedMessage,
                                           runner::Request observer, std::stop_token stop);
    // Stops the named run only while it is still the current one.
    Result<bool> StopRun(runner::RunId id);

private:
    runner::Request eventsFor(const std::string& scene);
    Result<std::filesystem::path> pinnedDir(const layout::WorkspaceLease& workspace, const ScenePin& pin);

    layout::WorkspaceDirs& workspaces_;
    store::Store& scenes_;
    env::Manager& runtime_;
    runner::Runner& runner_;
    events::EventSink& events_;
    std::mutex starting_;
};

}  // namespace glyphwick::runctl
