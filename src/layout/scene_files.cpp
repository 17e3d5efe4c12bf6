/*
 * Recognises scene directories by their script and builds a scene around a loose script.
 */
#include "layout/scene_files.h"

#include "core/fs.h"

namespace glyphwick::layout {

bool IsSceneDir(const std::filesystem::path& dir) {
    auto main = fs::Stat(dir / kMainScript);
    return main && main->type() != std::filesystem::file_type::directory;
}

// The assets folder is made first, then the script is moved, then the note is written. A failing
// step stops the rest.
Status AdoptScript(const std::filesystem::path& script, const std::filesystem::path& sceneDir) {
    TRY(fs::CreateDirectories(sceneDir / kAssetsDir));
    TRY(fs::Rename(script, sceneDir / kMainScript));
    return fs::WriteFile(sceneDir / kNoteFile, "", std::filesystem::perms(0644));
}

}  // namespace glyphwick::layout
