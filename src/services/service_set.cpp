/*
 * Builds the program's services and wires them together. The ServiceSet constructor builds each
 * member from the given paths and settings, routing service events through RunEvents so that a
 * ready run also requests its scene's thumbnail. Screening gets callbacks that start and stop the
 * zoom helper and serve its menu. NewServiceSet resolves the paths, reads the run settings and
 * builds the set. It then either marks updates as the system's or attaches an updater configured
 * from built-in values and the entry point's overrides.
 */
#include "services/service_set.h"

#include <cstdio>

#include "core/fs.h"
#include "core/json.h"

#include "ai/openai/client.h"
#include "paths/paths.h"
#include "platform/secrets/secrets.h"
#include "version/version.h"

namespace glyphwick::services {

namespace {

// Each call builds a fresh router with two clients of its own, so the card AI and the code AI
// share none.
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

// Screening reports its failures as run failures, with only the message filled; the zoom helper runs
// while a session is active and serves its right-click menu.
screening::Callbacks screeningCallbacks(events::EventSink& events, screeningzoom::Zoom& zoom) {
    // The callbacks hold events and zoom by reference. zoom_ is declared before screening_, so it
    // is built before and destroyed after the session that calls them.
    screening::Callbacks callbacks;
    callbacks.OnError = [&events](const Error& error) {
        events.Emit("run:failed", runner::ToJson(runner::PayloadFor("", error)));
    };
    callbacks.OnStateChanged = [&events, &zoom](const screening::SessionState& state) {
        // EnsureStarted does nothing while the helper runs, so repeated active states start it
        // once; its status is dropped, so a missing or failing helper does not stop the session.
        if (state.Active)
            (void)zoom.EnsureStarted();
        events.Emit("screening:state", screening::ToJson(state));
    };
    callbacks.OnStopped = [&events, &zoom](const screening::SessionState& state) {
        (void)zoom.Stop();
        events.Emit("screening:state", screening::ToJson(state));
    };
    callbacks.OnContextMenu = [&zoom](x11::WindowId, std::stop_token stop) {
        // Runs after the menu has closed; an empty command does nothing.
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
    // On failure, read_symlink gives an empty path whose parent is empty, so the second candidate
    // becomes the relative glyphwick-zoom; a failed AppRoot likewise makes the first candidate
    // relative.
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto root = paths::AppRoot();
    return screeningzoom::HelperCandidates(root ? *root : std::filesystem::path(), program.parent_path());
}

}  // namespace

// runEvents_ stores only references, so it may take *this before the other members exist; it
// reaches them only when Emit runs. The initializers run in declaration order.
ServiceSet::ServiceSet(std::filesystem::path appStatePath, std::filesystem::path aiSettingsPath,
                       Result<std::filesystem::path> secretKeyPath, events::EventSink& events,
                       confinement::Confinement::Settings confinement, runner::SceneLauncher::Settings launcher,
                       std::filesystem::path thumbnailsDir)
    : runEvents_(events, *this),
      scenes_(workspaces_),
      appState_(std::move(appStatePath)),
      codeVersions_(scenes_),
      designCards_(scenes_),
      runtime_(workspaces_, runtimeLocations_),
      confinement_(std::move(confinement)),
      launcher_(confinement_, std::move(launcher)),
      runner_(runtimeLocations_, launcher_),
      runs_(workspaces_, scenes_, runtime_, runner_, runEvents_),
      snapshots_(workspaces_, scenes_, events),
      aiSettings_(std::move(aiSettingsPath), std::move(secretKeyPath)),
      aiConnection_(ai::presets::BuiltIn(), ai::provider::freeBaseURL),
      packages_(workspaces_, scenes_),
      zoom_(zoomHelperCandidates()),
      screening_(workspaces_, runtimeLocations_, launcher_, runs_, screeningCallbacks(events, zoom_)),
      figures_(runtimeLocations_, launcher_),
      thumbnailRenderer_(runtimeLocations_, launcher_),
      thumbnails_(std::move(thumbnailsDir), thumbnailRenderer_,
                  [&events](const std::string&, const std::string& scene) {
                      events.Emit("scene:thumbnail", events::EventPayload(scene, ""));
                  }),
      cardRouter_(newRouter()),
      cardPrompts_(ai::prompts::DesignCardPromptRepository()),
      cardAI_(cardRouter_, cardPrompts_),
      cardBuilder_(designCards_, scenes_, workspaces_, cardAI_),
      cardSessions_(cardBuilder_, events),
      chat_(newRouter()),
      codePrompts_(ai::prompts::CodePromptRepository()),
      codeAI_(chat_, codePrompts_),
      workflowBuilder_(codeAI_),
      workflowRuns_(runs_, launcher_),
      workflows_(workflowBuilder_, workflowRuns_, events) {}

void ServiceSet::RunEvents::Emit(std::string_view name, const OrderedJson& payload) {
    page_.Emit(name, payload);
    // Every event reaches the page first; only run:ready events that carry a filename also queue a
    // thumbnail.
    if (name != "run:ready" || !payload.contains("filename"))
        return;
    // The run's scene in the workspace current when its turn comes; never resolved here, on the run's
    // thread, which must not wait for a workspace lease.
    const std::string scene = payload["filename"];
    // The resolver runs after this Emit has returned, so it captures the set by reference and the
    // scene by value.
    ServiceSet& set = set_;
    set_.thumbnails_.RequestResolved(scene, [&set, scene]() -> Result<std::pair<std::string, std::filesystem::path>> {
        auto workspace = TRY(set.workspaces_.Current());
        auto dir = TRY(set.scenes_.SceneDir(workspace, scene));
        return std::pair{workspace.Name(), std::move(dir)};
    });
}

// updates is null when no updater was set, as after SetUpdatesBySystem.
bridge::Services ServiceSet::Services() {
    return bridge::Services{
        .workspaces = workspaces_,
        .scenes = scenes_,
        .appState = appState_,
        .codeVersions = codeVersions_,
        .designCards = designCards_,
        .runtime = runtime_,
        .runs = runs_,
        .launcher = launcher_,
        .snapshots = snapshots_,
        .aiSettings = aiSettings_,
        .aiConnection = aiConnection_,
        .cardSessions = cardSessions_,
        .packages = packages_,
        .aiWorkflow = workflows_,
        .screening = screening_,
        .zoom = zoom_,
        .updates = updates_.get(),
        .updatesBySystem = updatesBySystem_,
        .figures = &figures_,
        .thumbnails = &thumbnails_,
    };
}

runner::SceneLauncher::Settings LoadRunSettings(const std::filesystem::path& file, std::filesystem::path scenesRoot) {
    runner::SceneLauncher::Settings settings{.scenesRoot = std::move(scenesRoot)};
    // A read failure and a missing file both give the defaults without a report.
    auto text = fs::ReadFileIfExists(file);
    if (!text || !*text)
        return settings;
    // Parsing without exceptions yields a discarded value on bad or empty text; that value is not
    // an object, so it takes the report branch.
    auto json = Json::parse(**text, nullptr, false);
    auto warm = json.is_object() ? json.find("warmInterpreter") : json.end();
    // For example {"warmInterpreter": 1} is reported, while {} or {"other": 1} keep the defaults
    // silently.
    if (!json.is_object() || (warm != json.end() && !warm->is_boolean())) {
        std::fprintf(stderr, "glyphwick: %s: expected {\"warmInterpreter\": true|false}; using the defaults\n",
                     file.c_str());
        return settings;
    }
    if (warm != json.end())
        settings.warmStarts = warm->get<bool>();
    return settings;
}

Result<std::unique_ptr<ServiceSet>> NewServiceSet(events::EventSink& events, const StartOverrides& updates) {
    auto appStatePath = TRY(paths::AppStatePath());
    auto aiSettingsPath = TRY(paths::AISettingsPath());
    auto runSettings = LoadRunSettings(TRY(paths::ConfigDir()) / "run-settings.json", TRY(paths::ScriptsDir()));
    auto thumbnailsDir = TRY(paths::ThumbnailsDir());
    auto set = std::make_unique<ServiceSet>(std::move(appStatePath), std::move(aiSettingsPath),
                                            secrets::UserKeyPath(), events, updates.confinement, std::move(runSettings),
                                            std::move(thumbnailsDir));
    // A system install gets no updater: the flag is set and updates_ stays null.
    if (TRY(paths::InstallForm()) == paths::Form::System) {
        set->SetUpdatesBySystem();
        return set;
    }
    // An empty override selects the built-in value, e.g. an unset manifestURL gives
    // BuiltInManifestURL().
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
    // A failed lookup here returns the error, and the set built above is destroyed with it.
    config.tempDir = TRY(tempDir());
    config.relaunchArgs = updates.relaunchArgs;
    set->SetUpdates(std::make_unique<updater::Updater>(std::move(config)));
    return set;
}

}  // namespace glyphwick::services
