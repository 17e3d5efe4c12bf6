// Running a scene: the run controller does the work and emits the run events.

#include "bridge/methods.h"

namespace glyphwick::bridge {

// Both lambdas hold the services and the context by reference, so those must outlive the
// dispatcher.
void BindRunMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context) {
    auto& runs = services.runs;
    auto& screening = services.screening;
    dispatcher.Bind<std::string, std::string>(
        "SaveAndRun",
        [&runs, &screening, &context](const std::string& scene, const std::string& code) -> Result<OrderedJson> {
            TRY(context.Require());
            // A single-scene run is refused while a screening session is active, before anything
            // is saved.
            if (screening.State().Active)
                return Fail("请先退出放映模式，再运行单个场景");
            TRY(runs.SaveAndRun(scene, code));
            return OrderedJson();
        });
    dispatcher.Bind<>("StopCurrentRun", [&runs, &screening]() -> Result<OrderedJson> {
        // While screening, the stop request goes to the session instead of the run controller. Its
        // Handled and Message are repackaged as a run-control result, so the page gets one shape
        // either way.
        if (screening.State().Active) {
            auto stopped = screening.Stop();
            return runner::ToJson(runner::RunControlResult{stopped.Handled, stopped.Message});
        }
        // A false result means nothing was running; that is answered as a normal result with a
        // message, not as an error.
        bool handled = TRY(runs.Stop());
        runner::RunControlResult result{handled, handled ? "已发送终止当前 Python 进程的请求"
                                                         : "当前没有正在运行的 Python 进程"};
        return runner::ToJson(result);
    });
}

}  // namespace glyphwick::bridge
