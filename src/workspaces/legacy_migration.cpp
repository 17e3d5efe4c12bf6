#include "workspaces/legacy_migration.h"

#include <string>

#include "core/fs.h"
#include "core/text.h"
#include "layout/scene_files.h"
#include "layout/scene_names.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::workspaces {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kSetAsideName = "工作区_01 旧场景";

// An old scene that bears the default workspace's name moves inside the new workspace of that name.
Status unwrapDefaultScene(const stdfs::path& root, const stdfs::path& defaultDir) {
    auto aside = TRY(fs::NextAvailablePath(root, kSetAsideName));
    TRY(fs::Rename(defaultDir, aside));
    TRY(fs::CreateDirectory(defaultDir));
    auto target = TRY(fs::NextAvailablePath(defaultDir, kDefaultWorkspace));
    return fs::Rename(aside, target);
}

}  // namespace

Status migrateLegacyLayout(const stdfs::path& root) {
    const auto defaultDir = root / kDefaultWorkspace;
    if (layout::IsSceneDir(defaultDir))
        TRY(unwrapDefaultScene(root, defaultDir));
    for (const auto& entry : TRY(fs::ListDir(root))) {
        auto st = fs::Stat(entry.path());
        if (!st)
            continue;  // vanished since the listing
        const auto name = entry.path().filename().string();
        const bool isDir = st->type() == stdfs::file_type::directory;
        if (!isDir && text::HasSuffixFold(name, ".py")) {
            TRY(fs::CreateDirectories(defaultDir));
            // Named as the scene store names scenes, so that the page can address the result.
            auto sceneDir = TRY(fs::NextAvailablePath(defaultDir, layout::normalizeSceneName(name)));
            TRY(layout::AdoptScript(entry.path(), sceneDir));
        } else if (isDir && name != kDefaultWorkspace && layout::IsSceneDir(entry.path())) {
            TRY(fs::CreateDirectories(defaultDir));
            TRY(fs::Rename(entry.path(), TRY(fs::NextAvailablePath(defaultDir, name))));
        }
    }
    return {};
}

}  // namespace glyphwick::workspaces
