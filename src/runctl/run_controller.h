#pragma once
// Saving and running a scene on the user's behalf: runtime readiness, save, run, the five run events
// and "run:warning" for each problem met while the figure was drawn. The page's run button, and later
// the AI workflow and screening, go through here.

#include <mutex>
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

private:
    runner::Request eventsFor(const std::string& scene);

    layout::WorkspaceDirs& workspaces_;
    store::Store& scenes_;
    env::Manager& runtime_;
    runner::Runner& runner_;
    events::EventSink& events_;
    std::mutex starting_;
};

}  // namespace glyphwick::runctl
