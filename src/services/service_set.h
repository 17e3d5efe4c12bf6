#pragma once
// Every service of the program, built once in start-up order and wired to each other; the bound
// methods receive them as a Services record.

#include <memory>

#include "appstate/onboarding.h"
#include "bridge/services.h"
#include "bridge/shell_context.h"
#include "codeversions/code_versions.h"
#include "designcards/design_cards.h"
#include "env/locations.h"
#include "env/manager.h"
#include "runctl/run_controller.h"
#include "runner/runner.h"
#include "screening/session.h"
#include "screeningzoom/zoom_service.h"
#include "settings/ai_settings.h"
#include "snapshot/snapshot.h"
#include "store/scene_store.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::services {

class ServiceSet {
public:
    // Members are built in declaration order, which is the start-up order: workspaces, scenes,
    // onboarding (which looks for earlier user data now), code versions, design cards, runtime, runner, AI settings.
    // secretKeyPath is where this user's key for sealing the API key lives, or why there is none.
    ServiceSet(std::filesystem::path appStatePath, std::filesystem::path aiSettingsPath,
               Result<std::filesystem::path> secretKeyPath, events::EventSink& events);
    ServiceSet(const ServiceSet&) = delete;
    ServiceSet& operator=(const ServiceSet&) = delete;

    bridge::Services Services();

private:
    workspaces::Manager workspaces_;
    store::Store scenes_;
    appstate::Store appState_;
    codeversions::Store codeVersions_;
    designcards::Store designCards_;
    env::AppRootLocations runtimeLocations_;
    env::Manager runtime_;
    runner::Runner runner_;
    runctl::SceneRunController runs_;
    snapshot::Service snapshots_;
    settings::AIStore aiSettings_;
    screeningzoom::Service zoom_;
    screening::Service screening_;
};

// The services of the application root that paths resolves.
Result<std::unique_ptr<ServiceSet>> NewServiceSet(events::EventSink& events);

}  // namespace glyphwick::services
