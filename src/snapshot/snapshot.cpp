/*
 * Builds the page's view of the current workspace and turns it into JSON. Each public method takes
 * a lease on the current workspace and passes it to a private helper, so one call reads the scene
 * list, the current document and the workspace list against the same workspace. Every finished
 * snapshot emits "scripts:loaded". Bootstrap on a workspace without scenes creates the example
 * scene and builds a second snapshot, so it emits twice.
 */
#include "snapshot/snapshot.h"

#include <algorithm>

#include <fmt/format.h>

namespace glyphwick::snapshot {

namespace {

constexpr std::string_view kExampleScene = "示例函数图.py";

// The document of a workspace without scenes: empty, with null images.
OrderedJson emptyDocumentJson() {
    // These are the same keys a full ToJson(ScriptDocument) writes, so the page gets one shape
    // whether or not a scene exists.
    OrderedJson out = OrderedJson::object();
    out["filename"] = "";
    out["code"] = "";
    out["noteMarkdown"] = "";
    out["noteImages"] = nullptr;
    out["revision"] = 0;
    out["noteRevision"] = 0;
    return out;
}

}  // namespace

OrderedJson ToJson(const ScriptDocument& document) {
    OrderedJson out = OrderedJson::object();
    out["filename"] = document.filename;
    // A part that is absent writes no key at all, unlike emptyDocumentJson, which writes empty
    // text and null images.
    if (document.code)
        out["code"] = *document.code;
    if (document.note) {
        out["noteMarkdown"] = document.note->markdown;
        out["noteImages"] = store::ToJson(document.note->images);
    }
    // Both revisions are written every time, including for parts that were left out.
    out["revision"] = document.revision;
    out["noteRevision"] = document.noteRevision;
    return out;
}

OrderedJson ToJson(const WorkspaceSnapshot& snapshot) {
    OrderedJson out = OrderedJson::object();
    out["scripts"] = snapshot.scripts;
    out["currentFile"] = snapshot.currentFile;
    out["document"] = snapshot.document ? ToJson(*snapshot.document) : emptyDocumentJson();
    out["workspaces"] = OrderedJson::array();
    for (const auto& ws : snapshot.workspaces)
        out["workspaces"].push_back(workspaces::ToJson(ws));
    out["currentWorkspace"] = snapshot.currentWorkspace;
    return out;
}

Snapshots::Snapshots(workspaces::Manager& workspaces, store::Store& scenes, events::EventSink& events)
    : workspaces_(workspaces), scenes_(scenes), events_(events) {}

Result<ScriptDocument> Snapshots::Document(std::string_view filename, std::string_view scene) {
    auto workspace = TRY(workspaces_.Current());
    return document(workspace, filename, scene);
}

Result<ScriptDocument> Snapshots::document(const layout::WorkspaceLease& workspace, std::string_view filename,
                                         std::string_view scene, const store::KnownRevisions& known) {
    auto read = TRY(scenes_.ReadScene(workspace, scene, known));
    // The document carries the filename it was asked for but the content of the scene named by
    // scene; snapshot passes the same name for both.
    return ScriptDocument{std::string(filename), std::move(read.code), std::move(read.note), read.scriptRevision,
                          read.noteRevision};
}

Result<WorkspaceSnapshot> Snapshots::Snapshot(std::string_view preferred, const store::KnownRevisions& known) {
    auto workspace = TRY(workspaces_.Current());
    return snapshot(workspace, preferred, known);
}

// One lease for the whole snapshot: its scenes, document and current workspace all belong to the
// same workspace even while a switch waits.
Result<WorkspaceSnapshot> Snapshots::snapshot(const layout::WorkspaceLease& workspace, std::string_view preferred,
                                            const store::KnownRevisions& known) {
    WorkspaceSnapshot snapshot;
    snapshot.scripts = TRY(scenes_.ListScripts(workspace));
    // For example, scripts ["a.py", "b.py"] with preferred "c.py" shows "a.py". With no scripts,
    // currentFile stays empty and no document is read.
    if (std::ranges::find(snapshot.scripts, preferred) != snapshot.scripts.end())
        snapshot.currentFile = preferred;
    else if (!snapshot.scripts.empty())
        snapshot.currentFile = snapshot.scripts.front();
    // What the page holds of preferred says nothing about another scene shown in its place.
    if (!snapshot.currentFile.empty())
        snapshot.document = TRY(document(workspace, snapshot.currentFile, snapshot.currentFile,
                                         snapshot.currentFile == preferred ? known : store::KnownRevisions{}));
    // The workspace list is read only after the document, so a failed scene read returns before it
    // is needed.
    snapshot.workspaces = TRY(workspaces_.List());
    snapshot.currentWorkspace = workspace.Name();
    // This is reached only when every read above succeeded; any failed TRY returns without
    // emitting.
    events_.Emit("scripts:loaded", events::EventPayload(snapshot.currentFile,
                                                        fmt::format("{} scripts loaded", snapshot.scripts.size())));
    return snapshot;
}

Result<WorkspaceSnapshot> Snapshots::Bootstrap() {
    auto workspace = TRY(workspaces_.Current());
    auto first = TRY(snapshot(workspace, ""));
    if (!first.scripts.empty())
        return first;
    // The name CreateScript returns becomes the preferred scene, so the second snapshot shows the
    // new scene whenever it is listed.
    auto created = TRY(scenes_.CreateScript(workspace, kExampleScene));
    return snapshot(workspace, created);
}

}  // namespace glyphwick::snapshot
