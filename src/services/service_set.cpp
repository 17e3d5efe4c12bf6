#include "services/service_set.h"

#include "ai/openai/client.h"
#include "paths/paths.h"
#include "platform/secrets/secrets.h"

namespace glyphwick::services {

ServiceSet::ServiceSet(std::filesystem::path appStatePath, std::filesystem::path aiSettingsPath,
                       Result<std::filesystem::path> secretKeyPath, events::EventSink& events)
    : scenes_(workspaces_),
      appState_(std::move(appStatePath)),
      codeVersions_(scenes_),
      designCards_(scenes_),
      runtime_(workspaces_, runtimeLocations_),
      runner_(runtimeLocations_),
      runs_(workspaces_, scenes_, runtime_, runner_, events),
      snapshots_(workspaces_, scenes_, events),
      aiSettings_(std::move(aiSettingsPath), std::move(secretKeyPath)),
      chat_(ai::provider::FreeClient(std::make_unique<ai::openai::Client>()),
            ai::provider::CustomClient(std::make_unique<ai::openai::Client>())),
      codePrompts_(ai::prompts::CodePromptRepository()),
      codeAI_(chat_, codePrompts_),
      workflowBuilder_(codeAI_),
      workflowRuns_(runs_),
      workflows_(workflowBuilder_, workflowRuns_, events) {}

bridge::Services ServiceSet::Services() {
    return bridge::Services{
        .workspaces = workspaces_,
        .scenes = scenes_,
        .appState = appState_,
        .codeVersions = codeVersions_,
        .designCards = designCards_,
        .runtime = runtime_,
        .runs = runs_,
        .snapshots = snapshots_,
        .aiSettings = aiSettings_,
        .aiWorkflow = workflows_,
    };
}

Result<std::unique_ptr<ServiceSet>> NewServiceSet(events::EventSink& events) {
    auto appStatePath = TRY(paths::AppStatePath());
    auto aiSettingsPath = TRY(paths::AISettingsPath());
    return std::make_unique<ServiceSet>(std::move(appStatePath), std::move(aiSettingsPath), secrets::UserKeyPath(),
                                        events);
}

}  // namespace glyphwick::services
