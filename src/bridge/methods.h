#pragma once
// The bound methods by area, each bound by a free function over the dispatcher and the services.
// Internal to the bridge.

#include "bridge/dispatcher.h"
#include "bridge/services.h"
#include "bridge/shell_context.h"

namespace glyphwick::bridge {

// The runtime's status with the confinement of scene processes among its rows.
Result<OrderedJson> EnvironmentJson(const Services& services);

void BindWindowMethods(Dispatcher& dispatcher, ShellContext& context);
void BindWorkspaceMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context);
void BindNoteMethods(Dispatcher& dispatcher, const Services& services);
void BindVersionMethods(Dispatcher& dispatcher, const Services& services);
void BindDesignCardMethods(Dispatcher& dispatcher, const Services& services);
void BindDesignCardSessionMethods(Dispatcher& dispatcher, const Services& services);
void BindEnvironmentMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context);
void BindOnboardingMethods(Dispatcher& dispatcher, const Services& services);
void BindRunMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context);
void BindAISettingsMethods(Dispatcher& dispatcher, const Services& services);
void BindAIConnectionMethods(Dispatcher& dispatcher, const Services& services);
void BindUpdateMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context);
void BindPackageMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context);
void BindAIWorkflowMethods(Dispatcher& dispatcher, const Services& services);
void BindScreeningMethods(Dispatcher& dispatcher, const Services& services);
void BindFigureMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context);

}  // namespace glyphwick::bridge
