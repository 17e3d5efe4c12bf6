#pragma once
// Scenes of the current workspace, addressed by name. The disk is the only state: every call asks
// the workspace manager for the current workspace's directory afresh.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/notes.h"
#include "store/picture_cache.h"
#include "layout/dirs.h"
#include "layout/dirs.h"

namespace glyphwick::store {

class Store : public layout::SceneDirs {
public:
    explicit Store(layout::WorkspaceDirs& workspaces);

    // Scene names in the user's order; runs the loose-script migration and repairs the order file.
    Result<std::vector<std::string>> ListScripts();
    Result<std::string> ReadScript(std::string_view name);
    // Creates the scene from the template; an existing scene is left unchanged. Returns the name.
    Result<std::string> CreateScript(std::string_view name);
    // Writes main.py byte for byte, creating the scene where missing. Returns the name.
    Result<std::string> SaveScript(std::string_view name, std::string_view code);
    // Keeps the scene's place in the order. Returns the new name.
    Result<std::string> RenameScript(std::string_view oldName, std::string_view newName);
    Status DeleteScript(std::string_view name);
    // Scenes named in order come first, in that order; the others keep their listed order.
    Status ReorderScripts(const std::vector<std::string>& order);
    // The scene directory's path, whether or not it exists.
    Result<std::filesystem::path> SceneDir(std::string_view name) override;
    Result<std::filesystem::path> SceneMainPath(std::string_view name);

    // Notes and pictures (notes.cpp). Reading creates the assets directory.
    Result<NoteDocument> ReadNote(std::string_view name);
    Status SaveNote(std::string_view name, std::string_view markdown);
    // Stores each picture with a data URL under the first free "%03d-<name><ext>" and appends its link.
    Result<NoteDocument> AddNoteImages(std::string_view name, const std::vector<NoteImageInput>& images);
    // Deletes the file only; the page edits the note's links itself.
    Result<NoteDocument> RemoveNoteImage(std::string_view name, std::string_view relativePath);

private:
    struct ScenePath {
        std::string name;              // normalised
        std::filesystem::path workspace;
        std::filesystem::path dir;
    };
    // The current workspace's directory, created if missing.
    Result<std::filesystem::path> workspaceDir();
    // Normalises and checks name and places it in the current workspace.
    Result<ScenePath> scenePath(std::string_view name);

    layout::WorkspaceDirs& workspaces_;
    PictureCache pictures_;
};

// main.py of a new scene; its title is the scene's name with ".py".
std::string SceneTemplate(std::string_view name);

}  // namespace glyphwick::store
