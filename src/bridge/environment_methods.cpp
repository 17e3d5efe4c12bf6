// The runtime's status and its rebuild.

#include "bridge/methods.h"

namespace glyphwick::bridge {

void BindEnvironmentMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context) {
    auto& runtime = services.runtime;
    auto& runs = services.runs;
    dispatcher.Bind<>("GetEnvironmentStatus",
                      [&runtime]() -> Result<OrderedJson> { return env::ToJson(TRY(runtime.Status())); });
    dispatcher.Bind<>("RebuildRuntime", [&runtime, &runs, &context]() -> Result<OrderedJson> {
        TRY(context.Require());
        // Refused before anything starts, without an event; the runtime asks again under its own lock.
        if (runs.IsRunning())
            return Fail("请先停止当前 Python 进程，再重建 Runtime");
        auto progress = [&context](const env::Progress& p) { context.Emit("env:progress", env::ToJson(p)); };
        if (auto rebuilt = runtime.Rebuild(progress, [&runs] { return runs.IsRunning(); }); !rebuilt) {
            context.Emit("app:error", events::EventPayload("", rebuilt.error().Message()));
            return Fail(rebuilt.error());
        }
        auto status = env::ToJson(TRY(runtime.Status()));
        context.Emit("env:status", status);
        return status;
    });
}

}  // namespace glyphwick::bridge
