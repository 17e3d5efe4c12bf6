#pragma once
// The services the bound methods use, built once in the entry point and handed to App, so a test
// can hand in its own. App owns none of them.

#include "ai/connection/connection.h"
#include "ai/workflow/workflow.h"
#include "appstate/onboarding.h"
#include "codeversions/code_versions.h"
#include "designcards/design_cards.h"
#include "ai/cards/sessions.h"
#include "env/manager.h"
#include "figures/figure_renderer.h"
#include "packages/packages.h"
#include "runctl/run_controller.h"
#include "runner/scene_launcher.h"
#include "screening/session.h"
#include "screeningzoom/zoom_service.h"
#include "settings/ai_settings.h"
#include "snapshot/snapshot.h"
#include "store/scene_store.h"
#include "thumbnails/thumbnails.h"
#include "updater/service.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::bridge {

struct Services {
    workspaces::Manager& workspaces;
    store::Store& scenes;
    appstate::Store& appState;
    codeversions::Store& codeVersions;
    designcards::Store& designCards;
    env::Manager& runtime;
    runctl::RunController& runs;
    runner::SceneLauncher& launcher;
    snapshot::Snapshots& snapshots;
    settings::AIStore& aiSettings;
    ai::connection::Connections& aiConnection;
    ai::cards::CardSessions& cardSessions;
    packages::Transfers& packages;
    ai::workflow::CodeWorkflow& aiWorkflow;
    screening::ScreeningSession& screening;
    screeningzoom::Zoom& zoom;
    updater::Updater* updates = nullptr;  // none: the update methods answer an empty status
    // Installed through the system's package manager: updates come from there, never from the program.
    bool updatesBySystem = false;
    figures::Renderer* figures = nullptr;  // none: export and copy answer that they are unavailable
    thumbnails::Store* thumbnails = nullptr;  // none: no scene has a thumbnail
};

}  // namespace glyphwick::bridge
