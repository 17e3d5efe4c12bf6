#include "services/service_set.h"

#include "ai/openai/client.h"
#include "paths/paths.h"
#include "platform/secrets/secrets.h"
#include "version/version.h"

namespace glyphwick::services {

namespace {

ai::provider::Router newRouter() {
    return ai::provider::Router(ai::provider::FreeClient(std::make_unique<ai::openai::Client>()),
                                ai::provider::CustomClient(std::make_unique<ai::openai::Client>()));
}

// $TMPDIR, else /tmp.
Result<std::filesystem::path> tempDir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        return Fail(Error::FromCode("temporary folder", "$TMPDIR", ec));
    return dir;
}

}  // namespace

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
      packages_(workspaces_, scenes_),
      cardRouter_(newRouter()),
      cardPrompts_(ai::prompts::DesignCardPromptRepository()),
      cardAI_(cardRouter_, cardPrompts_),
      cardBuilder_(designCards_, scenes_, workspaces_, cardAI_),
      cardSessions_(cardBuilder_, events),
      chat_(newRouter()),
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
        .cardSessions = cardSessions_,
        .packages = packages_,
        .aiWorkflow = workflows_,
        .updates = updates_.get(),
    };
}

Result<std::unique_ptr<ServiceSet>> NewServiceSet(events::EventSink& events, const UpdateOverrides& updates) {
    auto appStatePath = TRY(paths::AppStatePath());
    auto aiSettingsPath = TRY(paths::AISettingsPath());
    auto set = std::make_unique<ServiceSet>(std::move(appStatePath), std::move(aiSettingsPath),
                                            secrets::UserKeyPath(), events);
    auto pick = [](const std::string& override, std::string builtIn) {
        return override.empty() ? builtIn : override;
    };
    updater::Config config;
    config.updatesDir = TRY(paths::UpdatesDir());
    config.statePath = TRY(paths::UpdateStatePath());
    config.currentVersion = std::string(version::Current());
    config.manifestURL = pick(updates.manifestURL, updater::BuiltInManifestURL());
    config.publicKey = pick(updates.publicKey, updater::BuiltInPublicKey());
    config.caFile = updates.caFile;
    config.tempDir = TRY(tempDir());
    config.relaunchArgs = updates.relaunchArgs;
    set->SetUpdates(std::make_unique<updater::Service>(std::move(config)));
    return set;
}

}  // namespace glyphwick::services
