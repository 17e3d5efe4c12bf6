// Scene and workspace packages: the dialogs, the running-scene guard and the snapshot around the
// package service.

#include "bridge/methods.h"
#include "core/text.h"

namespace glyphwick::bridge {

namespace {

// The save and open dialogs use these filters, and their extensions match the suffixes checked
// below.
const shell::FileFilter kScenePackages{"Glyphwick Package (*.gwk)", "*.gwk"};
const shell::FileFilter kWorkspacePackages{"Glyphwick Workspace Package (*.gwkw)", "*.gwkw"};

// The context guard, then the running-scene refusal, before any dialog opens.
Result<std::shared_ptr<shell::Shell>> guard(ShellContext& context, runctl::RunController& runs,
                                            std::string_view whileRunning) {
    TRY(context.Require());
    // whileRunning is the refusal text, so each method names the action that was refused.
    if (runs.IsRunning())
        return Fail(std::string(whileRunning));
    return context.Shell();
}

// The path chosen in the save dialog with the extension added where missing; empty when cancelled.
Result<std::string> savePath(shell::Shell& shell, shell::DialogOptions options, std::string_view extension) {
    auto path = TRY(shell.SaveFileDialog(options));
    // Cancelled (empty) paths and paths that already end in the extension pass through unchanged.
    // The check ignores case, so "a.GWK" gets no second extension, while "a" becomes "a.gwk".
    if (path.empty() || text::HasSuffixFold(path, extension))
        return path;
    return path + std::string(extension);
}

// The shared reply shape for scene imports: a cancelled flag plus a workspace snapshot.
OrderedJson sceneImportResult(bool cancelled, OrderedJson workspace) {
    OrderedJson out = OrderedJson::object();
    out["cancelled"] = cancelled;
    out["workspace"] = std::move(workspace);
    return out;
}

}  // namespace

void BindPackageMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context) {
    auto& packages = services.packages;
    auto& runs = services.runs;
    auto& snapshots = services.snapshots;
    auto& workspaces = services.workspaces;

    // Shared by the dialog import and the path import. After importing, the reply carries a
    // snapshot taken with the imported scene's name.
    auto importScene = [&packages, &snapshots](const std::string& path) -> Result<OrderedJson> {
        auto scene = TRY(packages.ImportScenePackage(path));
        return sceneImportResult(false, snapshot::ToJson(TRY(snapshots.Snapshot(scene))));
    };

    dispatcher.Bind<std::string>("ExportScenePackage", [&](const std::string& scene) -> Result<OrderedJson> {
        // The guard runs before the name check, so a running scene is reported ahead of an empty
        // name.
        auto shell = TRY(guard(context, runs, "请先停止当前 Python 进程，再导出场景"));
        if (text::TrimSpace(scene).empty())
            return Fail("当前没有可导出的场景");
        auto path = TRY(savePath(*shell, {"导出 Glyphwick 场景包", scene + ".gwk", kScenePackages}, ".gwk"));
        // When the dialog is cancelled nothing is exported, and the reply has both an empty path
        // and an empty sceneName.
        if (!path.empty())
            TRY(packages.ExportScenePackage(scene, path));
        OrderedJson out = OrderedJson::object();
        out["path"] = path;
        out["sceneName"] = path.empty() ? std::string() : scene;
        return out;
    });

    dispatcher.Bind<>("ImportScenePackage", [&, importScene]() -> Result<OrderedJson> {
        auto shell = TRY(guard(context, runs, "请先停止当前 Python 进程，再导入场景"));
        auto path = TRY(shell->OpenFileDialog({"导入 Glyphwick 场景包", "", kScenePackages}));
        // Cancelling gives cancelled true with an empty snapshot, not a failure.
        if (path.empty())
            return sceneImportResult(true, snapshot::ToJson(snapshot::WorkspaceSnapshot{}));
        return importScene(path);
    });

    dispatcher.Bind<std::string>("ImportScenePackageFromPath", [&, importScene](const std::string& path) -> Result<OrderedJson> {
        // Only the guard's checks matter here, because no dialog opens and the returned shell goes
        // unused.
        TRY(guard(context, runs, "请先停止当前 Python 进程，再导入场景"));
        if (text::TrimSpace(path).empty())
            return Fail("未选择 .gwk 场景包");
        // The suffix match ignores case, so "Scene.GWK" is accepted.
        if (!text::HasSuffixFold(path, ".gwk"))
            return Fail("只能导入 .gwk 场景包");
        return importScene(path);
    });

    dispatcher.Bind<std::vector<std::string>>(
        "ExportWorkspacePackage", [&](const std::vector<std::string>& names) -> Result<OrderedJson> {
            auto shell = TRY(guard(context, runs, "请先停止当前 Python 进程，再导出工作区"));
            if (names.empty())
                return Fail("请选择至少一个工作区");
            // Default file name: a single non-blank name such as "Math" gives "Math.gwkw". Several
            // names, or one blank name, use the shared default.
            std::string defaultName = "glyphwick-workspaces.gwkw";
            if (names.size() == 1 && !text::TrimSpace(names.front()).empty())
                defaultName = names.front() + ".gwkw";
            auto path = TRY(savePath(*shell, {"导出 Glyphwick 工作区包", defaultName, kWorkspacePackages}, ".gwkw"));
            if (!path.empty())
                TRY(packages.ExportWorkspacePackage(names, path));
            OrderedJson out = OrderedJson::object();
            out["path"] = path;
            // On cancel, workspaces is empty as well as path.
            out["workspaces"] = path.empty() ? std::vector<std::string>() : names;
            return out;
        });

    // What another start of the program or its own arguments asked to open, for the page to import.
    dispatcher.Bind<>("TakeOpenRequests", [&context]() -> Result<OrderedJson> {
        OrderedJson out = OrderedJson::array();
        for (auto& path : context.TakeOpenRequests())
            out.push_back(std::move(path));
        return out;
    });

    dispatcher.Bind<std::string>(
        "ImportWorkspacePackageFromPath", [&](const std::string& path) -> Result<OrderedJson> {
            TRY(guard(context, runs, "请先停止当前 Python 进程，再导入工作区"));
            // There is no separate blank check: an empty path fails this suffix test with the same
            // message.
            if (!text::HasSuffixFold(path, ".gwkw"))
                return Fail("只能导入 .gwkw 工作区包");
            auto created = TRY(packages.ImportWorkspacePackage(path));
            // The first created workspace becomes current before the snapshot is taken with an
            // empty scene name.
            TRY(workspaces.Switch(created.front()));
            OrderedJson out = OrderedJson::object();
            out["cancelled"] = false;
            out["importedWorkspaces"] = created;
            out["workspace"] = snapshot::ToJson(TRY(snapshots.Snapshot("")));
            return out;
        });

    dispatcher.Bind<>("ImportWorkspacePackage", [&]() -> Result<OrderedJson> {
        auto shell = TRY(guard(context, runs, "请先停止当前 Python 进程，再导入工作区"));
        auto path = TRY(shell->OpenFileDialog({"导入 Glyphwick 工作区包", "", kWorkspacePackages}));
        OrderedJson out = OrderedJson::object();
        // cancelled and an empty importedWorkspaces are set first, so the cancel reply only needs
        // the empty snapshot added.
        out["cancelled"] = path.empty();
        out["importedWorkspaces"] = OrderedJson::array();
        if (path.empty()) {
            out["workspace"] = snapshot::ToJson(snapshot::WorkspaceSnapshot{});
            return out;
        }
        // The path picked in the dialog is still checked for the .gwkw suffix, ignoring case,
        // before the import runs.
        if (!text::HasSuffixFold(path, ".gwkw"))
            return Fail("只能导入 .gwkw 工作区包");
        auto created = TRY(packages.ImportWorkspacePackage(path));
        TRY(workspaces.Switch(created.front()));
        out["importedWorkspaces"] = created;
        out["workspace"] = snapshot::ToJson(TRY(snapshots.Snapshot("")));
        return out;
    });
}

}  // namespace glyphwick::bridge
