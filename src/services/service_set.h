#pragma once
// Every service of the program, built once in start-up order and wired to each other; the bound
// methods receive them as a Services record.

#include <memory>

#include "ai/connection/connection.h"
#include "ai/prompting/code_ai.h"
#include "ai/prompts/prompt_repository.h"
#include "ai/provider/router.h"
#include "ai/workflow/builder.h"
#include "ai/workflow/run_check.h"
#include "ai/workflow/workflow.h"
#include "appstate/onboarding.h"
#include "bridge/services.h"
#include "bridge/shell_context.h"
#include "codeversions/code_versions.h"
#include "ai/cards/card_ai.h"
#include "designcards/design_cards.h"
#include "ai/cards/card_builder.h"
#include "ai/cards/sessions.h"
#include "env/locations.h"
#include "env/manager.h"
#include "packages/packages.h"
#include "runctl/run_controller.h"
#include "platform/confinement/confinement.h"
#include "runner/runner.h"
#include "runner/scene_launcher.h"
#include "screening/session.h"
#include "screeningzoom/zoom_service.h"
#include "settings/ai_settings.h"
#include "snapshot/snapshot.h"
#include "store/scene_store.h"
#include "thumbnails/thumbnails.h"
#include "updater/service.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::services {

class ServiceSet {
public:
    // Members are built in declaration order, which is the start-up order: workspaces, scenes,
    // onboarding (which looks for earlier user data now), code versions, design cards, runtime, runner, AI settings and
    // the connection test, the code AI and its workflow.
    // secretKeyPath is where this user's key for sealing the API key lives, or why there is none.
    ServiceSet(std::filesystem::path appStatePath, std::filesystem::path aiSettingsPath,
               Result<std::filesystem::path> secretKeyPath, events::EventSink& events,
               confinement::Confinement::Settings confinement = {}, runner::SceneLauncher::Settings launcher = {},
               std::filesystem::path thumbnailsDir = {});
    ServiceSet(const ServiceSet&) = delete;
    ServiceSet& operator=(const ServiceSet&) = delete;

    bridge::Services Services();
    // The update service, built apart because its settings come from the entry point.
    void SetUpdates(std::unique_ptr<updater::Updater> updates) { updates_ = std::move(updates); }
    // The system's package manager updates this installation; no update service is built.
    void SetUpdatesBySystem() { updatesBySystem_ = true; }

private:
    // The page's events as the services send them; a run's figure on screen also asks for its scene's
    // thumbnail.
    class RunEvents final : public events::EventSink {
    public:
        RunEvents(events::EventSink& page, ServiceSet& set) : page_(page), set_(set) {}
        void Emit(std::string_view name, const OrderedJson& payload) override;

    private:
        events::EventSink& page_;
        ServiceSet& set_;
    };

    RunEvents runEvents_;
    workspaces::Manager workspaces_;
    store::Store scenes_;
    appstate::Store appState_;
    codeversions::Store codeVersions_;
    designcards::Store designCards_;
    env::AppRootLocations runtimeLocations_;
    env::Manager runtime_;
    confinement::Confinement confinement_;
    runner::SceneLauncher launcher_;
    runner::Runner runner_;
    runctl::SceneRunController runs_;
    snapshot::Snapshots snapshots_;
    settings::AIStore aiSettings_;
    ai::connection::Connections aiConnection_;
    packages::Transfers packages_;
    screeningzoom::Zoom zoom_;
    screening::ScreeningSession screening_;
    figures::Renderer figures_;
    figures::Renderer thumbnailRenderer_;  // its own, so stopping thumbnails never stops an export
    thumbnails::Store thumbnails_;
    // Design-card AI: its own router and prompts; the sessions go first at destruction, joining their task.
    ai::provider::Router cardRouter_;
    ai::prompts::PromptRepository cardPrompts_;
    ai::cards::CardAI cardAI_;
    ai::cards::CardBuilder cardBuilder_;
    ai::cards::CardSessions cardSessions_;
    std::unique_ptr<updater::Updater> updates_;
    bool updatesBySystem_ = false;
    // The AI code workflow, after the run controller it runs through: destroyed first, so its session
    // task is interrupted and joined while the runner still stands.
    ai::provider::Router chat_;
    ai::prompts::PromptRepository codePrompts_;
    ai::prompting::CodeAI codeAI_;
    ai::workflow::CodeBuilder workflowBuilder_;
    ai::workflow::RunExecutor workflowRuns_;
    ai::workflow::CodeWorkflow workflows_;
};

// What the entry point adds to the services' build settings: the program's own arguments for its
// relaunch, and (under --test-hooks only) another update manifest address, signing key and trusted
// certificates, and a machine that cannot confine scene processes.
struct StartOverrides {
    std::vector<std::string> relaunchArgs;
    std::string manifestURL;
    std::string publicKey;
    std::string caFile;
    confinement::Confinement::Settings confinement{};
};

// The program's settings file for scene runs (config/run-settings.json): {"warmInterpreter": false}
// turns warm starts off, for machines with little memory. A missing file means the defaults; a broken
// one is reported and means the defaults too.
runner::SceneLauncher::Settings LoadRunSettings(const std::filesystem::path& file, std::filesystem::path scenesRoot);

// The services of the application root that paths resolves.
Result<std::unique_ptr<ServiceSet>> NewServiceSet(events::EventSink& events, const StartOverrides& overrides = {});

}  // namespace glyphwick::services
