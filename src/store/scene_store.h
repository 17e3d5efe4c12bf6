#pragma once
// Scenes of a workspace, addressed by name. The disk is the only state.
//
// Thread-safe. Every call works in one workspace: a call without a lease takes one lease of the
// current workspace (layout::WorkspaceDirs::Current) for its whole length and passes the directory
// down, so a workspace switch, rename or delete waits for it and never splits it. A caller that already
// holds a lease uses the overloads that take it and must not call the others meanwhile (one thread
// takes one lease at a time). Writes (scripts, notes, pictures, scene folders and the order file) are
// serialised within the store; main.py, note.md and the order file are replaced whole, so readers see
// the old or the new content. Reads never create anything.
//
// A name given for an existing scene is taken as it is when the workspace holds a scene folder of
// exactly that name (made outside the program, such as " x", "a:b" or "plot.py", which normalisation
// would change), so every listed scene is reachable by its listed name; otherwise, and always for new
// names, the name is normalised.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "layout/dirs.h"
#include "store/notes.h"
#include "store/picture_cache.h"
#include "store/revisions.h"

namespace glyphwick::store {

// A saved script: the scene's name and the revision the save took.
struct SavedScript {
    std::string name;
    std::int64_t revision = 0;
};

// Revisions a reader already holds; 0 holds none.
struct KnownRevisions {
    std::int64_t script = 0;
    std::int64_t note = 0;
};

// A scene's script and note with their revisions; a part whose revision the reader held is left out.
struct SceneDocument {
    std::int64_t scriptRevision = 0;
    std::int64_t noteRevision = 0;
    std::optional<std::string> code;
    std::optional<NoteDocument> note;
};

class Store : public layout::SceneDirs {
public:
    explicit Store(layout::WorkspaceDirs& workspaces);

    // Scene names in the user's order; runs the loose-script migration and repairs the order file.
    // Only folders whose main.py is not itself a folder are scenes.
    Result<std::vector<std::string>> ListScripts();
    Result<std::vector<std::string>> ListScripts(const layout::WorkspaceLease& workspace);
    Result<std::string> ReadScript(std::string_view name);
    Result<std::string> ReadScript(const layout::WorkspaceLease& workspace, std::string_view name);
    // Creates the scene from the template; an existing scene is left unchanged, and a folder without
    // main.py gets one (its other files are kept). Returns the name.
    Result<std::string> CreateScript(std::string_view name);
    Result<std::string> CreateScript(const layout::WorkspaceLease& workspace, std::string_view name);
    // Replaces main.py whole, keeping its permission bits, creating the scene where missing.
    Result<SavedScript> SaveScript(std::string_view name, std::string_view code);
    Result<SavedScript> SaveScript(const layout::WorkspaceLease& workspace, std::string_view name,
                                   std::string_view code);
    // The script and the note with their revisions, leaving out each part whose revision is known.
    Result<SceneDocument> ReadScene(const layout::WorkspaceLease& workspace, std::string_view name,
                                    const KnownRevisions& known = {});
    // Keeps the scene's place in the order. Returns the new name.
    Result<std::string> RenameScript(std::string_view oldName, std::string_view newName);
    Status DeleteScript(std::string_view name);
    // Scenes named in order come first, in that order; the others keep their listed order.
    Status ReorderScripts(const std::vector<std::string>& order);
    // The scene directory's path, whether or not it exists.
    Result<std::filesystem::path> SceneDir(std::string_view name);
    Result<std::filesystem::path> SceneDir(const layout::WorkspaceLease& workspace, std::string_view name);
    Result<std::filesystem::path> SceneMainPath(std::string_view name);
    Result<layout::SceneLease> LeaseScene(std::string_view name) override;
    // Moves a finished scene folder, prepared inside the workspace's own folder, in as a new scene:
    // under the normalised name if free, else the first free "%s 副本%d", appended to the order.
    // The scene appears whole or not at all. Returns the name used.
    Result<std::string> AddSceneFolder(const layout::WorkspaceLease& workspace, const std::filesystem::path& prepared,
                                       std::string_view name);

    // Notes and pictures (notes.cpp). A scene without a folder reads as an empty note. The documents
    // carry the note's revision.
    Result<NoteDocument> ReadNote(std::string_view name);
    Result<NoteDocument> ReadNote(const layout::WorkspaceLease& workspace, std::string_view name);
    // Returns the revision the save took.
    Result<std::int64_t> SaveNote(std::string_view name, std::string_view markdown);
    // Stores each picture with a data URL under the first free "%03d-<name><ext>" and appends its link.
    Result<NoteDocument> AddNoteImages(std::string_view name, const std::vector<NoteImageInput>& images);
    // Deletes the file only; the page edits the note's links itself.
    Result<NoteDocument> RemoveNoteImage(std::string_view name, std::string_view relativePath);

private:
    struct ScenePath {
        std::string name;  // the folder's name
        std::filesystem::path workspace;
        std::filesystem::path dir;
    };
    // A name for an existing scene: its exact folder if the workspace holds that scene, else normalised.
    Result<ScenePath> scenePath(const layout::WorkspaceLease& workspace, std::string_view name);
    // A new name: normalised and checked.
    Result<ScenePath> newScenePath(const layout::WorkspaceLease& workspace, std::string_view name);
    Result<std::vector<std::string>> listLocked(const std::filesystem::path& workspace);
    // The note as it is, with its revision; writes_ is held.
    Result<NoteDocument> readNoteLocked(const std::filesystem::path& sceneDir);

    layout::WorkspaceDirs& workspaces_;
    std::mutex writes_;  // taken after a lease, never before one
    PictureCache pictures_;
    Revisions revisions_;
};

// Loose .py files directly in a workspace folder become scenes, in name order, each named as the
// store names new scenes and appended to the order file: what every listing does first. The first
// error stops it. Not guarded: for a folder no other call reaches meanwhile (the store's own, under
// its lock, or one that is still private).
Status AdoptLooseScripts(const std::filesystem::path& workspace);

// main.py of a new scene; its title is the scene's name with ".py".
std::string SceneTemplate(std::string_view name);

}  // namespace glyphwick::store
