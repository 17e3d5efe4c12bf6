#include "bridge/app.h"

#include <stdexcept>
#include <utility>

#include "paths/paths.h"

namespace glyphwick::bridge {

namespace {

std::filesystem::path appStatePath() {
    auto path = paths::AppStatePath();
    if (!path)
        throw std::runtime_error(path.error().Message());
    return *path;
}

}  // namespace

// Members are built in declaration order, which is the start-up order: workspaces, scenes, onboarding
// (which looks for earlier user data now), code versions, runtime, runner.
App::App()
    : fileStore_(workspaceManager_),
      appStateStore_(appStatePath()),
      codeVersionStore_(fileStore_),
      envManager_(workspaceManager_, runtimeLocations_),
      runner_(runtimeLocations_) {
    bindWindowMethods();
    bindWorkspaceMethods();
    bindNoteMethods();
    bindVersionMethods();
    bindEnvironmentMethods();
    bindOnboardingMethods();
    bindRunMethods();
}

std::unique_ptr<App> NewApp() { return std::make_unique<App>(); }

void App::Startup(std::shared_ptr<shell::Shell> shell) { ctx_.store(std::move(shell)); }

// The window has closed: no scene process may outlive it.
void App::Shutdown() { runner_.Shutdown(); }

Result<OrderedJson> App::Call(std::string_view method, const Json& args) { return dispatcher_.Call(method, args); }

void App::Emit(std::string_view name, const OrderedJson& payload) {
    if (auto shell = context())
        shell->Emit(name, payload);
}

Status App::requireContext() const {
    if (!context())
        return Fail(std::string(kContextNotReady));
    return {};
}

std::function<void(const env::Progress&)> App::progressEvents() {
    return [this](const env::Progress& progress) { Emit("env:progress", env::ToJson(progress)); };
}

}  // namespace glyphwick::bridge
