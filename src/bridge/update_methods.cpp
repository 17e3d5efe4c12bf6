// Checking for, downloading and installing a new build of the program.

#include "bridge/methods.h"
#include "version/version.h"

namespace glyphwick::bridge {

namespace {

constexpr std::string_view kBySystem = "由系统软件包管理器更新";
constexpr std::string_view kRefusedBySystem = "此安装由系统软件包管理器更新，请用软件包管理器（如 apt）升级 Glyphwick";

// The page shows the system's word in place of its update button.
void bindUpdatesBySystem(Dispatcher& dispatcher) {
    dispatcher.Bind<>("GetUpdateStatus", []() -> Result<OrderedJson> {
        updater::UpdateStatus status;
        status.currentVersion = std::string(version::Current());
        status.message = std::string(kBySystem);
        auto json = updater::ToJson(status);
        json["managedBySystem"] = true;
        return json;
    });
    dispatcher.Bind<bool>("CheckForUpdates", [](bool) -> Result<OrderedJson> { return Fail(std::string(kRefusedBySystem)); });
    dispatcher.Bind<>("DownloadUpdate", []() -> Result<OrderedJson> { return Fail(std::string(kRefusedBySystem)); });
    dispatcher.Bind<>("InstallUpdateAndRestart", []() -> Result<OrderedJson> { return Fail(std::string(kRefusedBySystem)); });
}

}  // namespace

void BindUpdateMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context) {
    if (services.updatesBySystem) {
        bindUpdatesBySystem(dispatcher);
        return;
    }
    updater::Updater* updates = services.updates;
    auto& runs = services.runs;
    // Without an update service the page sees an empty status rather than an error.
    auto status = [updates](auto operation) -> Result<OrderedJson> {
        if (!updates)
            return updater::ToJson(updater::UpdateStatus{});
        return updater::ToJson(TRY(operation(*updates)));
    };
    dispatcher.Bind<>("GetUpdateStatus", [status]() { return status([](updater::Updater& s) { return s.Status(); }); });
    dispatcher.Bind<bool>("CheckForUpdates", [status](bool force) {
        return status([force](updater::Updater& s) { return s.Check(force); });
    });
    dispatcher.Bind<>("DownloadUpdate", [status]() { return status([](updater::Updater& s) { return s.Download(); }); });
    dispatcher.Bind<>("InstallUpdateAndRestart", [updates, &runs, &context]() -> Result<OrderedJson> {
        TRY(context.Require());
        if (runs.IsRunning())
            return Fail("请先停止当前 Python 进程，再安装更新");
        if (!updates)
            return Fail("更新服务未初始化");
        TRY(updates->InstallAndRestart());
        // The installer waits for this process to end before it swaps the executable.
        if (auto shell = context.Shell())
            shell->Quit();
        return OrderedJson();
    });
}

}  // namespace glyphwick::bridge
