#pragma once
// App: the backend object bound to the page. It holds the shell context and the services, nothing else;
// every bound method is a thin layer over a service.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/dispatcher.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/shell.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::bridge {

inline constexpr std::string_view kContextNotReady = "application context is not ready";

class App final : public shell::Backend {
public:
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void Startup(std::shared_ptr<shell::Shell> shell) override;
    void Shutdown() override;
    Result<OrderedJson> Call(std::string_view method, const Json& args) override;

    // Emits to the page once Startup has run; before that the event is dropped, never queued.
    void Emit(std::string_view name, const OrderedJson& payload);

private:
    Status requireContext() const;
    std::shared_ptr<shell::Shell> context() const { return ctx_.load(); }

    void bindWindowMethods();

    std::atomic<std::shared_ptr<shell::Shell>> ctx_;
    std::unique_ptr<workspaces::Manager> workspaceManager_;
    Dispatcher dispatcher_;
};

// Builds every service and wires them, in the order start-up needs.
std::unique_ptr<App> NewApp();

}  // namespace glyphwick::bridge
