// Start-up, workspace and scene methods: thin layers over the workspace manager, the scene store and
// the snapshot service, answering with a fresh snapshot wherever the set of scenes or workspaces may
// have changed.

#include <fmt/format.h>

#include "bridge/methods.h"

namespace glyphwick::bridge {

namespace {

// Requires the shell, then makes the runtime ready and reports its progress as "env:progress"
// events. Next it starts warming the launcher, emits "env:status" and "app:ready", and bootstraps
// the workspace. It answers {"environment", "workspace"}.
Result<OrderedJson> initializeApp(const Services& services, ShellContext& context) {
    TRY(context.Require());
    auto progress = [&context](const env::Progress& p) { context.Emit("env:progress", env::ToJson(p)); };
    if (auto ready = services.runtime.EnsureReady(progress); !ready) {
        // The failure is both emitted and returned, so a listener on "app:error" and the caller
        // both see it.
        context.Emit("app:error", events::EventPayload("", ready.error().Message()));
        return Fail(ready.error());
    }
    // Scenes start warm from here on; the warm interpreter is made in the background.
    if (auto runtimeDir = services.runtime.RuntimeDir())
        services.launcher.Warm(*runtimeDir);
    // A failure here comes after the runtime is ready and emits no "app:error".
    auto statusJson = TRY(EnvironmentJson(services));
    context.Emit("env:status", statusJson);
    // "app:ready" goes out before the workspace is bootstrapped, so the page can receive it before
    // this call returns.
    context.Emit("app:ready", events::EventPayload("", ""));
    auto snapshot = TRY(services.snapshots.Bootstrap());
    OrderedJson out = OrderedJson::object();
    out["environment"] = std::move(statusJson);
    out["workspace"] = snapshot::ToJson(snapshot);
    return out;
}

// RefreshWorkspace(preferred[, held]): held, {"revision", "noteRevision"}, names the revisions of
// preferred the page holds, whose parts the snapshot then sends only when they changed. Without it
// the document is whole, as every caller before revisions expects.
Result<OrderedJson> refreshWorkspace(snapshot::Snapshots& snapshots, const Json& args) {
    // The arguments are taken raw rather than through Bind, because the second one is optional.
    constexpr std::string_view method = "RefreshWorkspace";
    if (!args.is_array())
        TRY(CheckArgCount(method, args, 1));
    // ["a"] and ["a", {...}] pass; [] fails with "got 0" and three arguments fail with "got 3".
    if (args.empty() || args.size() > 2)
        return Fail(fmt::format("{}: expected 1 or 2 arguments, got {}", method, args.size()));
    auto preferred = TRY(DecodeArg<std::string>(method, args, 0));
    // With one argument this stays default-constructed.
    store::KnownRevisions held;
    if (args.size() == 2) {
        const Json& record = TRY(DecodeArg<Json>(method, args, 1));
        held.script = TRY(IntField(method, record, "revision"));
        held.note = TRY(IntField(method, record, "noteRevision"));
    }
    return snapshot::ToJson(TRY(snapshots.Snapshot(preferred.get(), held)));
}

// SaveScript answers {"revision": n}, which the page can later hand back to RefreshWorkspace as
// the revision it holds.
OrderedJson revisionJson(std::int64_t revision) {
    OrderedJson out = OrderedJson::object();
    out["revision"] = revision;
    return out;
}

}  // namespace

// snapshotJson answers the whole snapshot with a preferred script, and documentJson answers one
// document. Both are copied into the lambdas that use them, while the services and the context are
// held by reference.
void BindWorkspaceMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context) {
    auto& snapshots = services.snapshots;
    auto& scenes = services.scenes;
    auto& workspaces = services.workspaces;
    auto snapshotJson = [&snapshots](std::string_view preferred) -> Result<OrderedJson> {
        return snapshot::ToJson(TRY(snapshots.Snapshot(preferred)));
    };
    auto documentJson = [&snapshots](std::string_view filename, std::string_view scene) -> Result<OrderedJson> {
        return snapshot::ToJson(TRY(snapshots.Document(filename, scene)));
    };

    dispatcher.Bind<>("InitializeApp", [&services, &context] { return initializeApp(services, context); });
    dispatcher.Bind<>("BootstrapWorkspace",
                      [&snapshots]() -> Result<OrderedJson> { return snapshot::ToJson(TRY(snapshots.Bootstrap())); });

    dispatcher.Bind<>("GetScriptList", [&scenes, &context]() -> Result<OrderedJson> {
        auto scripts = TRY(scenes.ListScripts());
        // The message carries the count, for example "3 scripts loaded".
        context.Emit("scripts:loaded", events::EventPayload("", fmt::format("{} scripts loaded", scripts.size())));
        return OrderedJson(scripts);
    });
    // The document keeps the name as asked ("示例函数图.py"), not the normalised one.
    dispatcher.Bind<std::string>("GetScriptContent",
                                 [documentJson](const std::string& name) { return documentJson(name, name); });
    dispatcher.Bind<std::string>("CreateScript", [&scenes, documentJson](const std::string& name) -> Result<OrderedJson> {
        // The name CreateScript returned serves as both the filename and the scene of the
        // document.
        auto created = TRY(scenes.CreateScript(name));
        return documentJson(created, created);
    });
    dispatcher.Bind<std::string, std::string>(
        "SaveScript", [&scenes, &context](const std::string& name, const std::string& code) -> Result<OrderedJson> {
            auto saved = TRY(scenes.SaveScript(name, code));
            // The event names the saved name from the store, not the name as sent.
            context.Emit("script:saved", events::EventPayload(saved.name, "script saved"));
            return revisionJson(saved.revision);
        });
    // This uses Add rather than Bind because the argument count varies.
    dispatcher.Add("RefreshWorkspace", [&snapshots](const Json& args) { return refreshWorkspace(snapshots, args); });
    dispatcher.Bind<std::vector<std::string>, std::string>(
        "ReorderScripts",
        [&scenes, snapshotJson](const std::vector<std::string>& order, const std::string& preferred) -> Result<OrderedJson> {
            TRY(scenes.ReorderScripts(order));
            // The preferred script from the page stays current after the reorder.
            return snapshotJson(preferred);
        });
    dispatcher.Bind<std::string, std::string>(
        "RenameScript", [&scenes, snapshotJson](const std::string& from, const std::string& to) -> Result<OrderedJson> {
            // Whatever RenameScript returns becomes the preferred script of the snapshot.
            return snapshotJson(TRY(scenes.RenameScript(from, to)));
        });
    dispatcher.Bind<std::string>("DeleteScript", [&scenes, snapshotJson](const std::string& name) -> Result<OrderedJson> {
        // A scene that is already gone counts as deleted; only other errors fail. A snapshot with
        // no preferred script follows either way.
        if (auto deleted = scenes.DeleteScript(name); !deleted && !deleted.error().IsNotExist())
            return Fail(deleted.error());
        return snapshotJson("");
    });
    dispatcher.Bind<std::string>("SwitchWorkspace",
                                 [&workspaces, snapshotJson](const std::string& name) -> Result<OrderedJson> {
                                     // Workspace changes answer a snapshot with no preferred
                                     // script, leaving the choice to the snapshot service.
                                     TRY(workspaces.Switch(name));
                                     return snapshotJson("");
                                 });
    dispatcher.Bind<std::string>(
        "CreateWorkspace", [&workspaces, &scenes, snapshotJson](const std::string& name) -> Result<OrderedJson> {
            // If the scene creation below fails, the workspace remains created while the call
            // fails.
            auto created = TRY(workspaces.Create(name));
            // A new workspace starts with one scene of its own name.
            return snapshotJson(TRY(scenes.CreateScript(created.name)));
        });
    dispatcher.Bind<std::string, std::string>(
        "RenameWorkspace",
        [&workspaces, snapshotJson](const std::string& from, const std::string& to) -> Result<OrderedJson> {
            // The snapshot reflects the renamed workspace, with no preferred script.
            TRY(workspaces.Rename(from, to));
            return snapshotJson("");
        });
    dispatcher.Bind<std::string>("DeleteWorkspace",
                                 [&workspaces, snapshotJson](const std::string& name) -> Result<OrderedJson> {
                                     // Deleting a workspace likewise answers a snapshot with no
                                     // preferred script.
                                     TRY(workspaces.Delete(name));
                                     return snapshotJson("");
                                 });
}

}  // namespace glyphwick::bridge
