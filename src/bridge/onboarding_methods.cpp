// The first-run tour's state: thin wrappers over the onboarding store.

#include "bridge/app.h"

namespace glyphwick::bridge {

namespace {

// The bridge's record keeps every key, also the empty ones the file leaves out.
OrderedJson onboardingJson(const appstate::OnboardingState& state) {
    OrderedJson out = OrderedJson::object();
    out["version"] = state.version;
    out["status"] = state.status;
    out["lastStep"] = state.lastStep;
    out["suppressionReason"] = state.suppressionReason;
    out["updatedAt"] = state.updatedAt;
    return out;
}

}  // namespace

void App::bindOnboardingMethods() {
    dispatcher_.Bind<>("GetOnboardingState", [this]() -> Result<OrderedJson> {
        return onboardingJson(TRY(appStateStore_.LoadOnboarding()));
    });
    dispatcher_.Bind<std::string, bool>(
        "ResolveOnboardingState", [this](const std::string& version, bool templateAvailable) -> Result<OrderedJson> {
            return onboardingJson(TRY(appStateStore_.ResolveOnboarding(version, templateAvailable)));
        });
    dispatcher_.Bind<std::string, std::string, std::int64_t>(
        "UpdateOnboardingState",
        [this](const std::string& version, const std::string& status, std::int64_t step) -> Result<OrderedJson> {
            return onboardingJson(TRY(appStateStore_.SaveOnboarding(version, status, step)));
        });
}

}  // namespace glyphwick::bridge
