// The runtime's status and its rebuild.

#include "bridge/app.h"

namespace glyphwick::bridge {

void App::bindEnvironmentMethods() {
    dispatcher_.Bind<>("GetEnvironmentStatus", [this]() -> Result<OrderedJson> {
        return env::ToJson(TRY(envManager_.Status()));
    });
    dispatcher_.Bind<>("RebuildRuntime", [this]() -> Result<OrderedJson> {
        TRY(requireContext());
        if (runner_.IsRunning())
            return Fail("请先停止当前 Python 进程，再重建 Runtime");
        if (auto rebuilt = envManager_.Rebuild(progressEvents()); !rebuilt) {
            Emit("app:error", EventPayload("", rebuilt.error().Message()));
            return Fail(rebuilt.error());
        }
        auto status = env::ToJson(TRY(envManager_.Status()));
        Emit("env:status", status);
        return status;
    });
}

}  // namespace glyphwick::bridge
