#pragma once
// The page's whole view of the current workspace, built in one place for every method that changes
// which scenes or workspaces exist, and for the page's periodic list sync.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "events/event_sink.h"
#include "store/scene_store.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::snapshot {

// A scene as the page edits it. filename is the name the page asked for ("示例函数图.py" stays so).
// A part is left out when the page said it holds that part's revision.
struct ScriptDocument {
    std::string filename;
    std::optional<std::string> code;
    std::optional<store::NoteDocument> note;
    std::int64_t revision = 0;  // the script's
    std::int64_t noteRevision = 0;
};
// {"filename", "code", "noteMarkdown", "noteImages", "revision", "noteRevision"}, without the fields
// of a part left out.
OrderedJson ToJson(const ScriptDocument& document);

struct WorkspaceSnapshot {
    std::vector<std::string> scripts;
    std::string currentFile;
    std::optional<ScriptDocument> document;  // none without scenes: sent empty, with null images
    std::vector<workspaces::Workspace> workspaces;
    std::string currentWorkspace;
};
OrderedJson ToJson(const WorkspaceSnapshot& snapshot);

// Stateless over the services it reads; thread-safe as they are.
class Snapshots {
public:
    Snapshots(workspaces::Manager& workspaces, store::Store& scenes, events::EventSink& events);

    // The current workspace showing preferred if it exists, else its first scene; emits "scripts:loaded".
    // known: the revisions the page holds of preferred, whose parts are then sent only when changed.
    Result<WorkspaceSnapshot> Snapshot(std::string_view preferred, const store::KnownRevisions& known = {});
    // Snapshot, after creating the example scene in a workspace without scenes.
    Result<WorkspaceSnapshot> Bootstrap();
    Result<ScriptDocument> Document(std::string_view filename, std::string_view scene);

private:
    Result<WorkspaceSnapshot> snapshot(const layout::WorkspaceLease& workspace, std::string_view preferred,
                                       const store::KnownRevisions& known = {});
    Result<ScriptDocument> document(const layout::WorkspaceLease& workspace, std::string_view filename,
                                    std::string_view scene, const store::KnownRevisions& known = {});

    workspaces::Manager& workspaces_;
    store::Store& scenes_;
    events::EventSink& events_;
};

}  // namespace glyphwick::snapshot
