// The runtime's status and its rebuild.

#include <fmt/format.h>

#include "bridge/methods.h"

namespace glyphwick::bridge {

namespace {

OrderedJson confinementJson(runner::SceneLauncher& launcher) {
    auto status = launcher.Confinement();
    return OrderedJson{{"confined", status.Confined},
                       {"tool", status.Tool},
                       {"reason", status.Reason},
                       {"unconfinedAllowed", launcher.UnconfinedAllowed()}};
}

}  // namespace

Result<OrderedJson> EnvironmentJson(const Services& services) {
    auto status = TRY(services.runtime.Status());
    // Shown among the runtime's rows; it never makes the runtime unready.
    const auto confinement = services.launcher.Confinement();
    status.Items.push_back(env::CheckItem{
        .Key = "scene_confinement",
        .Label = "场景进程隔离",
        .RelativePath = "",
        .Category = "runtime",
        .Status = confinement.Confined ? "ok" : "unavailable",
        .Message = confinement.Confined ? fmt::format("已启用（{}）", confinement.Tool)
                                        : fmt::format("未启用：{}", confinement.Reason),
        .Exists = confinement.Confined});
    const auto warm = services.launcher.WarmStartStatus();
    status.Items.push_back(env::CheckItem{.Key = "warm_starts",
                                          .Label = "场景预热",
                                          .RelativePath = "",
                                          .Category = "runtime",
                                          .Status = warm.ready ? "ok" : "unavailable",
                                          .Message = warm.text,
                                          .Exists = warm.ready});
    return env::ToJson(status);
}

void BindEnvironmentMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context) {
    auto& runtime = services.runtime;
    auto& runs = services.runs;
    auto& launcher = services.launcher;
    dispatcher.Bind<>("GetEnvironmentStatus", [&services]() { return EnvironmentJson(services); });
    dispatcher.Bind<>("GetSceneConfinement", [&launcher]() -> Result<OrderedJson> { return confinementJson(launcher); });
    // The teacher's answer to the question asked before AI code first runs unconfined; once per start.
    dispatcher.Bind<>("AllowUnconfinedAICode", [&launcher]() -> Result<OrderedJson> {
        launcher.AllowUnconfined();
        return confinementJson(launcher);
    });
    dispatcher.Bind<>("RebuildRuntime", [&runtime, &runs, &context, &services]() -> Result<OrderedJson> {
        TRY(context.Require());
        // Refused before anything starts, without an event; the runtime asks again under its own lock.
        if (runs.IsRunning())
            return Fail("请先停止当前 Python 进程，再重建 Runtime");
        auto progress = [&context](const env::Progress& p) { context.Emit("env:progress", env::ToJson(p)); };
        if (auto rebuilt = runtime.Rebuild(progress, [&runs] { return runs.IsRunning(); }); !rebuilt) {
            context.Emit("app:error", events::EventPayload("", rebuilt.error().Message()));
            return Fail(rebuilt.error());
        }
        // The rebuilt runtime is another one: its own warm interpreter replaces the old one's.
        if (auto runtimeDir = runtime.RuntimeDir())
            services.launcher.Warm(*runtimeDir);
        auto status = TRY(EnvironmentJson(services));
        context.Emit("env:status", status);
        return status;
    });
}

}  // namespace glyphwick::bridge
