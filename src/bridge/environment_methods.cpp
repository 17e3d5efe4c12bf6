// The runtime's status and its rebuild.

#include "bridge/app.h"

namespace glyphwick::bridge {

void App::bindEnvironmentMethods() {
    dispatcher_.Bind<>("GetEnvironmentStatus", [this]() -> Result<OrderedJson> {
        return env::ToJson(TRY(envManager_.Status()));
    });
    dispatcher_.Bind<>("RebuildRuntime", [this]() -> Result<OrderedJson> {
        TRY(requireContext());
        if (auto rebuilt = envManager_.Rebuild(progressEvents(), [this] { return runner_.IsRunning(); }); !rebuilt) {
            Emit("app:error", EventPayload("", rebuilt.error().Message()));
            return Fail(rebuilt.error());
        }
        auto status = env::ToJson(TRY(envManager_.Status()));
        Emit("env:status", status);
        return status;
    });
}

}  // namespace glyphwick::bridge
