#include "services/service_set.h"

#include "paths/paths.h"
#include "platform/secrets/secrets.h"

namespace glyphwick::services {

namespace {

// Screening reports its failures as run failures, with only the message filled; the zoom helper runs
// while a session is active and serves its right-click menu.
screening::Callbacks screeningCallbacks(events::EventSink& events, screeningzoom::Service& zoom) {
    screening::Callbacks callbacks;
    callbacks.OnError = [&events](const Error& error) {
        events.Emit("run:failed", runner::ToJson(runner::PayloadFor("", error)));
    };
    callbacks.OnStateChanged = [&events, &zoom](const screening::SessionState& state) {
        if (state.Active)
            (void)zoom.EnsureStarted();
        events.Emit("screening:state", screening::ToJson(state));
    };
    callbacks.OnStopped = [&events, &zoom](const screening::SessionState& state) {
        (void)zoom.Stop();
        events.Emit("screening:state", screening::ToJson(state));
    };
    callbacks.OnContextMenu = [&zoom](x11::WindowId, std::stop_token stop) {
        auto command = zoom.ShowContextMenu(stop);
        if (command == "draw-toggle")
            (void)zoom.ToggleDraw();
        else if (command == "livezoom-on" || command == "livezoom-off")
            (void)zoom.ToggleLiveZoom();
    };
    callbacks.DrawActive = [&zoom] { return zoom.DrawActive(); };
    callbacks.ExitDraw = [&zoom] { (void)zoom.ExitDraw(); };
    return callbacks;
}

// The helper under the application root, else beside the program.
std::vector<std::filesystem::path> zoomHelperCandidates() {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto root = paths::AppRoot();
    return screeningzoom::HelperCandidates(root ? *root : std::filesystem::path(), program.parent_path());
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
      zoom_(zoomHelperCandidates()),
      screening_(workspaces_, runtimeLocations_, runs_, screeningCallbacks(events, zoom_)) {}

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
        .zoom = zoom_,
    };
}

Result<std::unique_ptr<ServiceSet>> NewServiceSet(events::EventSink& events) {
    auto appStatePath = TRY(paths::AppStatePath());
    auto aiSettingsPath = TRY(paths::AISettingsPath());
    return std::make_unique<ServiceSet>(std::move(appStatePath), std::move(aiSettingsPath), secrets::UserKeyPath(),
                                        events);
}

}  // namespace glyphwick::services
