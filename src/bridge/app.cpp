#include "bridge/app.h"

#include <utility>

namespace glyphwick::bridge {

App::App() : workspaceManager_(std::make_unique<workspaces::Manager>()) {
    bindWindowMethods();
}

std::unique_ptr<App> NewApp() { return std::make_unique<App>(); }

void App::Startup(std::shared_ptr<shell::Shell> shell) { ctx_.store(std::move(shell)); }

void App::Shutdown() {}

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

}  // namespace glyphwick::bridge
