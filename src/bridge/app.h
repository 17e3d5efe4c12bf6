#pragma once
// App: the backend object bound to the page. It holds the dispatcher of bound methods and the shell
// context; the use cases live in the services, and each area binds its methods in its own file.

#include <memory>
#include <string_view>

#include "bridge/dispatcher.h"
#include "bridge/services.h"
#include "bridge/shell_context.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/shell.h"

namespace glyphwick::bridge {

class App final : public shell::Backend {
public:
    // Binds every method over services; context is the event sink the services were built with.
    App(Services services, ShellContext& context);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void Startup(std::shared_ptr<shell::Shell> shell) override;
    void Shutdown() override;
    Result<OrderedJson> Call(std::string_view method, const Json& args) override;

private:
    Services services_;
    ShellContext& context_;
    Dispatcher dispatcher_;
};

std::unique_ptr<App> NewApp(Services services, ShellContext& context);

}  // namespace glyphwick::bridge
