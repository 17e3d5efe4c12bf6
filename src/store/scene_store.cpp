#include "store/scene_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "layout/scene_files.h"
#include "layout/scene_names.h"
#include "store/scene_order.h"

namespace glyphwick::store {

namespace stdfs = std::filesystem;

namespace {

constexpr auto kFilePerms = stdfs::perms(0644);

bool isDirectory(const stdfs::path& path) {
    auto st = fs::Stat(path);
    return st && st->type() == stdfs::file_type::directory;
}

// Loose .py files of the workspace become scenes, in name order; the first error stops the migration.
Status migrateLooseScripts(const stdfs::path& workspace) {
    for (const auto& entry : TRY(fs::ListDir(workspace))) {
        const auto fileName = entry.path().filename().string();
        if (isDirectory(entry.path()) || !text::HasSuffixFold(fileName, ".py"))
            continue;
        auto name = TRY(nextAvailableSceneName(workspace, layout::normalizeSceneName(fileName)));
        TRY(layout::AdoptScript(entry.path(), workspace / name));
        TRY(appendSceneOrder(workspace, name));
    }
    return {};
}

// Directories that hold an entry main.py, of any kind, sorted byte by byte.
Result<std::vector<std::string>> sceneNames(const stdfs::path& workspace) {
    std::vector<std::string> names;
    for (const auto& entry : TRY(fs::ListDir(workspace))) {
        if (isDirectory(entry.path()) && fs::Stat(entry.path() / layout::kMainScript))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

Result<std::vector<std::string>> listScenes(const stdfs::path& workspace) {
    // A broken order file stops the listing before the migration moves anything.
    TRY(readSceneOrder(workspace));
    TRY(migrateLooseScripts(workspace));
    auto scenes = TRY(sceneNames(workspace));
    auto order = TRY(readSceneOrder(workspace));
    auto merged = mergeSceneOrder(scenes, order);
    if (merged != order)
        TRY(writeSceneOrder(workspace, merged));
    return merged;
}

}  // namespace

std::string SceneTemplate(std::string_view name) {
    return fmt::format(
        "import matplotlib.pyplot as plt\n"
        "\n"
        "plt.rcParams.update({{\n"
        "    \"font.family\": \"SimHei\",\n"
        "    \"mathtext.fontset\": \"cm\",\n"
        "    \"axes.unicode_minus\": False,\n"
        "    \"font.size\": 10\n"
        "}})\n"
        "\n"
        "if __name__ == \"__main__\":\n"
        "    plt.figure(dpi=120)\n"
        "    plt.title(\"{}.py\")\n"
        "    plt.show()\n",
        name);
}

Store::Store(layout::WorkspaceDirs& workspaces) : workspaces_(workspaces) {}

Result<stdfs::path> Store::workspaceDir() {
    auto dir = TRY(workspaces_.CurrentDir());
    TRY(fs::CreateDirectories(dir));
    return dir;
}

Result<Store::ScenePath> Store::scenePath(std::string_view raw) {
    auto name = layout::normalizeSceneName(raw);
    TRY(layout::checkSceneName(name));
    auto workspace = TRY(workspaceDir());
    auto dir = workspace / name;
    return ScenePath{std::move(name), std::move(workspace), std::move(dir)};
}

Result<std::vector<std::string>> Store::ListScripts() {
    auto workspace = TRY(workspaceDir());
    return listScenes(workspace);
}

Result<std::string> Store::ReadScript(std::string_view name) {
    auto scene = TRY(scenePath(name));
    return fs::ReadFile(scene.dir / layout::kMainScript);
}

Result<std::string> Store::CreateScript(std::string_view name) {
    auto scene = TRY(scenePath(name));
    auto st = fs::Stat(scene.dir);
    if (st && st->type() == stdfs::file_type::directory)
        return scene.name;
    if (!st && !st.error().IsNotExist())
        return Fail(st.error());
    // Validate the order file before anything is created, so a broken one leaves no half scene.
    TRY(readSceneOrder(scene.workspace));
    TRY(fs::CreateDirectory(scene.dir));
    TRY(fs::CreateDirectories(scene.dir / layout::kAssetsDir));
    TRY(fs::WriteFile(scene.dir / layout::kMainScript, SceneTemplate(scene.name), kFilePerms));
    TRY(fs::WriteFile(scene.dir / layout::kNoteFile, "", kFilePerms));
    TRY(appendSceneOrder(scene.workspace, scene.name));
    return scene.name;
}

Result<std::string> Store::SaveScript(std::string_view name, std::string_view code) {
    auto scene = TRY(scenePath(name));
    TRY(fs::CreateDirectories(scene.dir / layout::kAssetsDir));
    TRY(fs::WriteFile(scene.dir / layout::kMainScript, code, kFilePerms));
    if (!TRY(fs::Exists(scene.dir / layout::kNoteFile)))
        TRY(fs::WriteFile(scene.dir / layout::kNoteFile, "", kFilePerms));
    return scene.name;
}

Result<std::string> Store::RenameScript(std::string_view oldName, std::string_view newName) {
    // Both names are placed in one workspace: a switch between two look-ups must not move the
    // scene into another workspace.
    auto from = TRY(scenePath(oldName));
    ScenePath to{layout::normalizeSceneName(newName), from.workspace, {}};
    TRY(layout::checkSceneName(to.name));
    to.dir = to.workspace / to.name;
    if (from.name == to.name)
        return to.name;
    TRY(fs::Stat(from.dir));
    auto taken = fs::Stat(to.dir);
    if (taken)
        return Fail(fmt::format("scene {} already exists", text::Quote(to.name)));
    if (!taken.error().IsNotExist())
        return Fail(taken.error());
    auto order = TRY(readSceneOrder(from.workspace));
    TRY(fs::Rename(from.dir, to.dir));
    TRY(writeSceneOrder(from.workspace, renameInSceneOrder(order, from.name, to.name)));
    return to.name;
}

Status Store::DeleteScript(std::string_view name) {
    auto scene = TRY(scenePath(name));
    auto order = TRY(readSceneOrder(scene.workspace));
    TRY(fs::RemoveAll(scene.dir));
    std::erase(order, scene.name);
    return writeSceneOrder(scene.workspace, order);
}

Status Store::ReorderScripts(const std::vector<std::string>& order) {
    // One workspace for listing and writing, or a switch in between would impose this order on another.
    auto workspace = TRY(workspaceDir());
    auto listed = TRY(listScenes(workspace));
    return writeSceneOrder(workspace, mergeSceneOrder(listed, order));
}

Result<stdfs::path> Store::SceneDir(std::string_view name) {
    auto scene = TRY(scenePath(name));
    return scene.dir;
}

Result<stdfs::path> Store::SceneMainPath(std::string_view name) {
    auto dir = TRY(SceneDir(name));
    return dir / layout::kMainScript;
}

}  // namespace glyphwick::store
