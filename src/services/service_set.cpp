#include "services/service_set.h"

#include "paths/paths.h"
#include "platform/secrets/secrets.h"

namespace glyphwick::services {

namespace {

// Screening reports its failures as run failures, with only the message filled.
screening::Callbacks screeningCallbacks(events::EventSink& events) {
    screening::Callbacks callbacks;
    callbacks.OnError = [&events](const Error& error) {
        events.Emit("run:failed", runner::ToJson(runner::PayloadFor("", error)));
    };
    auto report = [&events](const screening::SessionState& state) {
        events.Emit("screening:state", screening::ToJson(state));
    };
    callbacks.OnStateChanged = report;
    callbacks.OnStopped = report;
    return callbacks;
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
      screening_(workspaces_, runtimeLocations_, runs_, screeningCallbacks(events)) {}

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
        .screening = screening_,
    };
}

Result<std::unique_ptr<ServiceSet>> NewServiceSet(events::EventSink& events) {
    auto appStatePath = TRY(paths::AppStatePath());
    auto aiSettingsPath = TRY(paths::AISettingsPath());
    return std::make_unique<ServiceSet>(std::move(appStatePath), std::move(aiSettingsPath), secrets::UserKeyPath(),
                                        events);
}

}  // namespace glyphwick::services
