#include "snapshot/snapshot.h"

#include <algorithm>

#include <fmt/format.h>

namespace glyphwick::snapshot {

namespace {

constexpr std::string_view kExampleScene = "示例函数图.py";

OrderedJson documentJson(std::string_view filename, std::string_view code, std::string_view markdown,
                         OrderedJson images) {
    OrderedJson out = OrderedJson::object();
    out["filename"] = std::string(filename);
    out["code"] = std::string(code);
    out["noteMarkdown"] = std::string(markdown);
    out["noteImages"] = std::move(images);
    return out;
}

}  // namespace

OrderedJson ToJson(const ScriptDocument& document) {
    return documentJson(document.filename, document.code, document.note.markdown,
                        store::ToJson(document.note.images));
}

OrderedJson ToJson(const WorkspaceSnapshot& snapshot) {
    OrderedJson out = OrderedJson::object();
    out["scripts"] = snapshot.scripts;
    out["currentFile"] = snapshot.currentFile;
    out["document"] = snapshot.document ? ToJson(*snapshot.document) : documentJson("", "", "", nullptr);
    out["workspaces"] = OrderedJson::array();
    for (const auto& ws : snapshot.workspaces)
        out["workspaces"].push_back(workspaces::ToJson(ws));
    out["currentWorkspace"] = snapshot.currentWorkspace;
    return out;
}

Service::Service(workspaces::Manager& workspaces, store::Store& scenes, events::EventSink& events)
    : workspaces_(workspaces), scenes_(scenes), events_(events) {}

Result<ScriptDocument> Service::Document(std::string_view filename, std::string_view scene) {
    auto workspace = TRY(workspaces_.Current());
    return document(workspace, filename, scene);
}

Result<ScriptDocument> Service::document(const layout::WorkspaceLease& workspace, std::string_view filename,
                                         std::string_view scene) {
    ScriptDocument document;
    document.filename = filename;
    document.code = TRY(scenes_.ReadScript(workspace, scene));
    document.note = TRY(scenes_.ReadNote(workspace, scene));
    return document;
}

Result<WorkspaceSnapshot> Service::Snapshot(std::string_view preferred) {
    auto workspace = TRY(workspaces_.Current());
    return snapshot(workspace, preferred);
}

// One lease for the whole snapshot: its scenes, document and current workspace all belong to the
// same workspace even while a switch waits.
Result<WorkspaceSnapshot> Service::snapshot(const layout::WorkspaceLease& workspace, std::string_view preferred) {
    WorkspaceSnapshot snapshot;
    snapshot.scripts = TRY(scenes_.ListScripts(workspace));
    if (std::ranges::find(snapshot.scripts, preferred) != snapshot.scripts.end())
        snapshot.currentFile = preferred;
    else if (!snapshot.scripts.empty())
        snapshot.currentFile = snapshot.scripts.front();
    if (!snapshot.currentFile.empty())
        snapshot.document = TRY(document(workspace, snapshot.currentFile, snapshot.currentFile));
    snapshot.workspaces = TRY(workspaces_.List());
    snapshot.currentWorkspace = workspace.Name();
    events_.Emit("scripts:loaded", events::EventPayload(snapshot.currentFile,
                                                        fmt::format("{} scripts loaded", snapshot.scripts.size())));
    return snapshot;
}

Result<WorkspaceSnapshot> Service::Bootstrap() {
    auto workspace = TRY(workspaces_.Current());
    auto first = TRY(snapshot(workspace, ""));
    if (!first.scripts.empty())
        return first;
    auto created = TRY(scenes_.CreateScript(workspace, kExampleScene));
    return snapshot(workspace, created);
}

}  // namespace glyphwick::snapshot
