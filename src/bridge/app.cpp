#include "bridge/app.h"

#include <utility>

#include "bridge/methods.h"

namespace glyphwick::bridge {

App::App(Services services, ShellContext& context) : services_(services), context_(context) {
    BindWindowMethods(dispatcher_, context_);
    BindWorkspaceMethods(dispatcher_, services_, context_);
    BindNoteMethods(dispatcher_, services_);
    BindVersionMethods(dispatcher_, services_);
    BindDesignCardMethods(dispatcher_, services_);
    BindDesignCardSessionMethods(dispatcher_, services_);
    BindEnvironmentMethods(dispatcher_, services_, context_);
    BindOnboardingMethods(dispatcher_, services_);
    BindRunMethods(dispatcher_, services_, context_);
    BindAISettingsMethods(dispatcher_, services_);
    BindAIConnectionMethods(dispatcher_, services_);
    BindUpdateMethods(dispatcher_, services_, context_);
    BindPackageMethods(dispatcher_, services_, context_);
    BindAIWorkflowMethods(dispatcher_, services_);
    BindScreeningMethods(dispatcher_, services_);
    BindFigureMethods(dispatcher_, services_, context_);
}

std::unique_ptr<App> NewApp(Services services, ShellContext& context) {
    return std::make_unique<App>(services, context);
}

void App::Startup(std::shared_ptr<shell::Shell> shell) { context_.Attach(std::move(shell)); }

// The window has closed: a check or download in progress is cancelled first, and so is a connection test; the workflow's session is
// interrupted (its run stopped, the scene's code restored) and its task joined; no scene process,
// slide or background task may outlive the window.
void App::Shutdown() {
    if (services_.updates)
        services_.updates->Shutdown();
    services_.aiConnection.Shutdown();
    services_.aiWorkflow.Shutdown();
    services_.cardSessions.Shutdown();
    services_.runs.Shutdown();
    services_.screening.Shutdown();
    if (services_.figures)
        services_.figures->Shutdown();
    if (services_.thumbnails)
        services_.thumbnails->Shutdown();
    (void)services_.zoom.Stop();
}

Result<OrderedJson> App::Call(std::string_view method, const Json& args) { return dispatcher_.Call(method, args); }

}  // namespace glyphwick::bridge
