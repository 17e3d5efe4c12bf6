// Running a scene: save, run, and the five run events.

#include "bridge/app.h"

namespace glyphwick::bridge {

void App::bindRunMethods() {
    dispatcher_.Bind<std::string, std::string>(
        "SaveAndRun", [this](const std::string& scene, const std::string& code) -> Result<OrderedJson> {
            TRY(requireContext());
            auto status = TRY(envManager_.Status());
            if (!status.Ready)
                return Fail(status.Summary);
            auto name = TRY(fileStore_.SaveScript(scene, code));
            auto sceneDir = TRY(fileStore_.SceneDir(name));
            Emit("script:saved", EventPayload(name, "script saved before run"));
            auto emitter = [this, name](std::string_view event, std::string_view message) {
                return [this, name, event, message] { Emit(event, EventPayload(name, message)); };
            };
            runner::Request request;
            request.OnStart = emitter("run:started", "python process started");
            request.OnReady = emitter("run:ready", "python visualization ready");
            request.OnFinish = emitter("run:finished", "python process finished");
            request.OnStop = emitter("run:stopped", "python process stopped");
            request.OnError = [this, name](const runner::RunError& error) {
                Emit("run:failed", runner::ToJson(runner::PayloadFor(name, error)));
            };
            TRY(runner_.Run(runner::RunTarget{name, std::move(sceneDir)}, std::move(request)));
            return OrderedJson();
        });
    dispatcher_.Bind<>("StopCurrentRun", [this]() -> Result<OrderedJson> {
        bool handled = TRY(runner_.Stop());
        runner::RunControlResult result{handled, handled ? "已发送终止当前 Python 进程的请求"
                                                         : "当前没有正在运行的 Python 进程"};
        return runner::ToJson(result);
    });
}

}  // namespace glyphwick::bridge
