#pragma once
// What a scene directory holds. The scene store, the workspace manager (which recognises and migrates
// scenes of the old flat layout) and the runner all name these files through here.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace glyphwick::layout {

inline constexpr std::string_view kMainScript = "main.py";
inline constexpr std::string_view kNoteFile = "note.md";
inline constexpr std::string_view kAssetsDir = "assets";

// The scene's script.
inline std::filesystem::path SceneScript(const std::filesystem::path& sceneDir) { return sceneDir / kMainScript; }

// A directory that holds a main.py which exists and is not a directory.
bool IsSceneDir(const std::filesystem::path& dir);

// Turns a loose script file into the scene sceneDir: the directory with its assets, the file moved in
// as main.py, an empty note.
Status AdoptScript(const std::filesystem::path& script, const std::filesystem::path& sceneDir);

}  // namespace glyphwick::layout
