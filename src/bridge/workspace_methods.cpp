// Start-up, workspace and scene methods: thin layers over the workspace manager and the scene store
// that answer with a fresh snapshot wherever the set of scenes or workspaces may have changed.

#include <algorithm>

#include <fmt/format.h>

#include "bridge/app.h"

namespace glyphwick::bridge {

namespace {

constexpr std::string_view kDefaultScene = "示例函数图.py";

std::string loadedMessage(std::size_t count) { return fmt::format("{} scripts loaded", count); }

}  // namespace

Result<OrderedJson> App::InitializeApp() {
    TRY(requireContext());
    if (auto ready = envManager_.EnsureReady(progressEvents()); !ready) {
        Emit("app:error", EventPayload("", ready.error().Message()));
        return Fail(ready.error());
    }
    auto status = TRY(envManager_.Status());
    auto statusJson = env::ToJson(status);
    Emit("env:status", statusJson);
    Emit("app:ready", EventPayload("", ""));
    auto snapshot = TRY(BootstrapWorkspace());
    OrderedJson out = OrderedJson::object();
    out["environment"] = std::move(statusJson);
    out["workspace"] = ToJson(snapshot);
    return out;
}

Result<WorkspaceSnapshot> App::BootstrapWorkspace() {
    auto snapshot = TRY(workspaceSnapshot(""));
    if (!snapshot.scripts.empty())
        return snapshot;
    auto created = TRY(fileStore_.CreateScript(kDefaultScene));
    return workspaceSnapshot(created);
}

Result<WorkspaceSnapshot> App::workspaceSnapshot(std::string_view preferred) {
    WorkspaceSnapshot snapshot;
    snapshot.scripts = TRY(fileStore_.ListScripts());
    if (std::ranges::find(snapshot.scripts, preferred) != snapshot.scripts.end())
        snapshot.currentFile = preferred;
    else if (!snapshot.scripts.empty())
        snapshot.currentFile = snapshot.scripts.front();
    if (!snapshot.currentFile.empty()) {
        auto code = TRY(fileStore_.ReadScript(snapshot.currentFile));
        auto note = TRY(fileStore_.ReadNote(snapshot.currentFile));
        snapshot.document = ScriptDocumentJson(snapshot.currentFile, code, note);
    }
    snapshot.workspaces = TRY(workspaceManager_.List());
    snapshot.currentWorkspace = TRY(workspaceManager_.CurrentName());
    Emit("scripts:loaded", EventPayload(snapshot.currentFile, loadedMessage(snapshot.scripts.size())));
    return snapshot;
}

void App::bindWorkspaceMethods() {
    auto snapshotJson = [this](std::string_view preferred) -> Result<OrderedJson> {
        return ToJson(TRY(workspaceSnapshot(preferred)));
    };
    auto document = [this](std::string_view filename, std::string_view scene) -> Result<OrderedJson> {
        auto code = TRY(fileStore_.ReadScript(scene));
        auto note = TRY(fileStore_.ReadNote(scene));
        return ScriptDocumentJson(filename, code, note);
    };

    dispatcher_.Bind<>("InitializeApp", [this] { return InitializeApp(); });
    dispatcher_.Bind<>("BootstrapWorkspace", [this]() -> Result<OrderedJson> { return ToJson(TRY(BootstrapWorkspace())); });

    dispatcher_.Bind<>("GetScriptList", [this]() -> Result<OrderedJson> {
        auto scripts = TRY(fileStore_.ListScripts());
        Emit("scripts:loaded", EventPayload("", loadedMessage(scripts.size())));
        return OrderedJson(scripts);
    });
    // The document keeps the name as asked ("示例函数图.py"), not the normalised one.
    dispatcher_.Bind<std::string>("GetScriptContent",
                                  [document](const std::string& name) { return document(name, name); });
    dispatcher_.Bind<std::string>("CreateScript", [this, document](const std::string& name) -> Result<OrderedJson> {
        auto created = TRY(fileStore_.CreateScript(name));
        return document(created, created);
    });
    dispatcher_.Bind<std::string, std::string>(
        "SaveScript", [this](const std::string& name, const std::string& code) -> Result<OrderedJson> {
            auto saved = TRY(fileStore_.SaveScript(name, code));
            Emit("script:saved", EventPayload(saved, "script saved"));
            return OrderedJson();
        });
    dispatcher_.Bind<std::string>("RefreshWorkspace", [snapshotJson](const std::string& preferred) {
        return snapshotJson(preferred);
    });
    dispatcher_.Bind<std::vector<std::string>, std::string>(
        "ReorderScripts",
        [this, snapshotJson](const std::vector<std::string>& order, const std::string& preferred) -> Result<OrderedJson> {
            TRY(fileStore_.ReorderScripts(order));
            return snapshotJson(preferred);
        });
    dispatcher_.Bind<std::string, std::string>(
        "RenameScript", [this, snapshotJson](const std::string& from, const std::string& to) -> Result<OrderedJson> {
            auto renamed = TRY(fileStore_.RenameScript(from, to));
            return snapshotJson(renamed);
        });
    dispatcher_.Bind<std::string>("DeleteScript", [this, snapshotJson](const std::string& name) -> Result<OrderedJson> {
        if (auto deleted = fileStore_.DeleteScript(name); !deleted && !deleted.error().IsNotExist())
            return Fail(deleted.error());
        return snapshotJson("");
    });
    dispatcher_.Bind<std::string>("SwitchWorkspace", [this, snapshotJson](const std::string& name) -> Result<OrderedJson> {
        TRY(workspaceManager_.Switch(name));
        return snapshotJson("");
    });
    dispatcher_.Bind<std::string>("CreateWorkspace", [this, snapshotJson](const std::string& name) -> Result<OrderedJson> {
        auto created = TRY(workspaceManager_.Create(name));
        // A new workspace starts with one scene of its own name.
        auto scene = TRY(fileStore_.CreateScript(created.name));
        return snapshotJson(scene);
    });
    dispatcher_.Bind<std::string, std::string>(
        "RenameWorkspace", [this, snapshotJson](const std::string& from, const std::string& to) -> Result<OrderedJson> {
            TRY(workspaceManager_.Rename(from, to));
            return snapshotJson("");
        });
    dispatcher_.Bind<std::string>("DeleteWorkspace", [this, snapshotJson](const std::string& name) -> Result<OrderedJson> {
        TRY(workspaceManager_.Delete(name));
        return snapshotJson("");
    });
}

}  // namespace glyphwick::bridge
