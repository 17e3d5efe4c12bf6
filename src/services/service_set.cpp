#include "services/service_set.h"

#include "paths/paths.h"

namespace glyphwick::services {

ServiceSet::ServiceSet(std::filesystem::path appStatePath, events::EventSink& events)
    : scenes_(workspaces_),
      appState_(std::move(appStatePath)),
      codeVersions_(scenes_),
      runtime_(workspaces_, runtimeLocations_),
      runner_(runtimeLocations_),
      runs_(workspaces_, scenes_, runtime_, runner_, events),
      snapshots_(workspaces_, scenes_, events) {}

bridge::Services ServiceSet::Services() {
    return bridge::Services{
        .workspaces = workspaces_,
        .scenes = scenes_,
        .appState = appState_,
        .codeVersions = codeVersions_,
        .runtime = runtime_,
        .runs = runs_,
        .snapshots = snapshots_,
    };
}

Result<std::unique_ptr<ServiceSet>> NewServiceSet(events::EventSink& events) {
    auto appStatePath = TRY(paths::AppStatePath());
    return std::make_unique<ServiceSet>(std::move(appStatePath), events);
}

}  // namespace glyphwick::services
