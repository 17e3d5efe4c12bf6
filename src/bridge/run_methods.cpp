// Running a scene: the run controller does the work and emits the run events.

#include "bridge/methods.h"

namespace glyphwick::bridge {

void BindRunMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context) {
    auto& runs = services.runs;
    dispatcher.Bind<std::string, std::string>(
        "SaveAndRun", [&runs, &context](const std::string& scene, const std::string& code) -> Result<OrderedJson> {
            TRY(context.Require());
            TRY(runs.SaveAndRun(scene, code));
            return OrderedJson();
        });
    dispatcher.Bind<>("StopCurrentRun", [&runs]() -> Result<OrderedJson> {
        bool handled = TRY(runs.Stop());
        runner::RunControlResult result{handled, handled ? "已发送终止当前 Python 进程的请求"
                                                         : "当前没有正在运行的 Python 进程"};
        return runner::ToJson(result);
    });
}

}  // namespace glyphwick::bridge
