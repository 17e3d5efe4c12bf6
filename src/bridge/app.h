#pragma once
// App: the backend object bound to the page. It holds the shell context and the services, nothing else;
// every bound method is a thin layer over a service, grouped by area in its own file.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "appstate/onboarding.h"
#include "bridge/dispatcher.h"
#include "bridge/records.h"
#include "codeversions/code_versions.h"
#include "core/json.h"
#include "core/result.h"
#include "env/manager.h"
#include "runner/runner.h"
#include "shell/shell.h"
#include "store/scene_store.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::bridge {

inline constexpr std::string_view kContextNotReady = "application context is not ready";

class App final : public shell::Backend {
public:
    // Builds every service and wires them, in the order start-up needs (see NewApp).
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void Startup(std::shared_ptr<shell::Shell> shell) override;
    void Shutdown() override;
    Result<OrderedJson> Call(std::string_view method, const Json& args) override;

    // Emits to the page once Startup has run; before that the event is dropped, never queued.
    void Emit(std::string_view name, const OrderedJson& payload);

    // The first calls of the page, and the snapshot every scene or workspace change answers with.
    Result<OrderedJson> InitializeApp();
    Result<WorkspaceSnapshot> BootstrapWorkspace();
    // Builds the current workspace's snapshot showing preferred if it exists, and emits "scripts:loaded".
    Result<WorkspaceSnapshot> workspaceSnapshot(std::string_view preferred);

private:
    Status requireContext() const;
    std::shared_ptr<shell::Shell> context() const { return ctx_.load(); }
    std::function<void(const env::Progress&)> progressEvents();

    void bindWindowMethods();
    void bindWorkspaceMethods();
    void bindNoteMethods();
    void bindVersionMethods();
    void bindEnvironmentMethods();
    void bindOnboardingMethods();
    void bindRunMethods();

    std::atomic<std::shared_ptr<shell::Shell>> ctx_;
    workspaces::Manager workspaceManager_;
    store::Store fileStore_;
    appstate::Store appStateStore_;
    codeversions::Store codeVersionStore_;
    env::AppRootLocations runtimeLocations_;
    env::Manager envManager_;
    runner::Runner runner_;
    Dispatcher dispatcher_;
};

std::unique_ptr<App> NewApp();

}  // namespace glyphwick::bridge
