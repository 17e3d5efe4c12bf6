// The first-run tour's state: thin wrappers over the onboarding store.

#include "bridge/methods.h"

namespace glyphwick::bridge {

// Each method passes its decoded arguments straight to the app-state store and returns the
// resulting onboarding state as JSON. Null arguments arrive as "", false or 0.
void BindOnboardingMethods(Dispatcher& dispatcher, const Services& services) {
    auto& appState = services.appState;
    dispatcher.Bind<>("GetOnboardingState", [&appState]() -> Result<OrderedJson> {
        return appstate::ToJson(TRY(appState.LoadOnboarding()));
    });
    dispatcher.Bind<std::string, bool>(
        "ResolveOnboardingState", [&appState](const std::string& version, bool templateAvailable) -> Result<OrderedJson> {
            return appstate::ToJson(TRY(appState.ResolveOnboarding(version, templateAvailable)));
        });
    // step is decoded as a 64-bit integer, so 3.0 from the page is accepted and 2.5 is refused
    // before SaveOnboarding runs.
    dispatcher.Bind<std::string, std::string, std::int64_t>(
        "UpdateOnboardingState",
        [&appState](const std::string& version, const std::string& status, std::int64_t step) -> Result<OrderedJson> {
            return appstate::ToJson(TRY(appState.SaveOnboarding(version, status, step)));
        });
}

}  // namespace glyphwick::bridge
