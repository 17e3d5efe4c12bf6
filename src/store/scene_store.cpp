/*
 * Keeps a workspace's scene folders, each with a script, a note file and an assets folder, in step
 * with the order file, and records revisions of each scene's script and note. A public operation
 * resolves the workspace through workspaces_ and maps the page's name to a folder with scenePath
 * or newScenePath. Disk changes happen under the writes_ mutex, followed by new revisions from
 * revisions_. Listing first adopts loose .py files into scene folders, then merges the folders on
 * disk with the order file. Each operation that rewrites the order file reads it first, so a
 * broken order file stops the operation before the folders change.
 */
#include "store/scene_store.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/fs.h"
#include "platform/atomicfile/atomic_file.h"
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

}  // namespace

// Each non-folder entry whose name ends in .py (any letter case) becomes a scene. The script is
// adopted into a folder named by a free form of its normalised name, and that name joins the order
// file. A failure stops the loop, and scripts already adopted stay adopted.
Status AdoptLooseScripts(const stdfs::path& workspace) {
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

namespace {

// Folders whose main.py exists and is not a folder, sorted byte by byte.
Result<std::vector<std::string>> sceneNames(const stdfs::path& workspace) {
    std::vector<std::string> names;
    for (const auto& entry : TRY(fs::ListDir(workspace))) {
        if (isDirectory(entry.path()) && layout::IsSceneDir(entry.path()))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// Replaced whole, so that a failed or overlapping save leaves one complete script; an existing
// script keeps its permission bits.
Status writeScript(const stdfs::path& sceneDir, std::string_view code) {
    const auto path = layout::SceneScript(sceneDir);
    auto perms = kFilePerms;
    std::error_code ec;
    // Only an existing regular file lends its permission bits. A missing path, a folder or a
    // failed status falls back to 0644.
    if (auto st = stdfs::status(path, ec); !ec && st.type() == stdfs::file_type::regular)
        perms = st.permissions() & stdfs::perms::mask;
    return atomicfile::Write(path, code, perms);
}

Status writeNoteIfMissing(const stdfs::path& sceneDir) {
    const auto note = sceneDir / layout::kNoteFile;
    // An existing note, even an empty one, is left as it is; only a missing note is created,
    // empty.
    if (!TRY(fs::Exists(note)))
        TRY(fs::WriteFile(note, "", kFilePerms));
    return {};
}

}  // namespace

// The doubled braces are fmt escapes for literal braces. The name appears once, in the plot title,
// as "<name>.py".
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

// Used for names about to be created: the raw name is normalised before it is checked. The folder
// path is built whether or not it exists.
Result<Store::ScenePath> Store::newScenePath(const layout::WorkspaceLease& workspace, std::string_view raw) {
    auto name = layout::normalizeSceneName(raw);
    TRY(layout::checkSceneName(name));
    auto dir = workspace.Dir() / name;
    return ScenePath{std::move(name), workspace.Dir(), std::move(dir)};
}

// A scene folder whose name normalisation would change is still reached by its own name. Any other
// name goes through newScenePath, as if the scene were new.
Result<Store::ScenePath> Store::scenePath(const layout::WorkspaceLease& workspace, std::string_view raw) {
    if (layout::isEntryName(raw) && layout::normalizeSceneName(raw) != raw &&
        layout::IsSceneDir(workspace.Dir() / raw))
        return ScenePath{std::string(raw), workspace.Dir(), workspace.Dir() / raw};
    return newScenePath(workspace, raw);
}

Result<std::vector<std::string>> Store::listLocked(const stdfs::path& workspace) {
    // A broken order file stops the listing before the migration moves anything.
    TRY(readSceneOrder(workspace));
    TRY(fs::CreateDirectories(workspace));
    TRY(AdoptLooseScripts(workspace));
    auto scenes = TRY(sceneNames(workspace));
    // Read again rather than reusing the first read, because adoption may have appended names to
    // the file.
    auto order = TRY(readSceneOrder(workspace));
    // The folders on disk decide which names are listed, and the order file only decides their
    // places. Names without a folder drop out, and new folders go after the preferred ones.
    auto merged = mergeSceneOrder(scenes, order);
    // Rewritten only when the merge changes something, so a plain listing leaves the file alone.
    if (merged != order)
        TRY(writeSceneOrder(workspace, merged));
    return merged;
}

Result<std::vector<std::string>> Store::ListScripts() {
    auto workspace = TRY(workspaces_.Current());
    return ListScripts(workspace);
}

Result<std::vector<std::string>> Store::ListScripts(const layout::WorkspaceLease& workspace) {
    // The lock is taken even though this only lists, because a listing can adopt scripts and
    // rewrite the order file.
    std::lock_guard lock(writes_);
    return listLocked(workspace.Dir());
}

Result<std::string> Store::ReadScript(std::string_view name) {
    auto workspace = TRY(workspaces_.Current());
    return ReadScript(workspace, name);
}

Result<std::string> Store::ReadScript(const layout::WorkspaceLease& workspace, std::string_view name) {
    auto scene = TRY(scenePath(workspace, name));
    // No lock and no revision: this returns only the script's current bytes.
    return fs::ReadFile(layout::SceneScript(scene.dir));
}

Result<std::string> Store::CreateScript(std::string_view name) {
    auto workspace = TRY(workspaces_.Current());
    return CreateScript(workspace, name);
}

Result<std::string> Store::CreateScript(const layout::WorkspaceLease& workspace, std::string_view name) {
    auto scene = TRY(newScenePath(workspace, name));
    std::lock_guard lock(writes_);
    auto st = fs::Stat(scene.dir);
    // Any stat failure other than not-exist stops here; not-exist means the folder is created
    // below.
    if (!st && !st.error().IsNotExist())
        return Fail(st.error());
    const bool folderExists = st && st->type() == stdfs::file_type::directory;
    // Creating a name that is already a scene writes nothing and returns the name.
    if (folderExists && layout::IsSceneDir(scene.dir))
        return scene.name;
    // Validate the order file before anything is created, so a broken one leaves no half scene.
    TRY(readSceneOrder(scene.workspace));
    if (!folderExists)
        TRY(fs::CreateDirectory(scene.dir));
    // A folder without main.py (left by an older version's reads, or made by hand) becomes the scene;
    // what it holds stays.
    TRY(fs::CreateDirectories(scene.dir / layout::kAssetsDir));
    // The template carries the normalised name.
    TRY(writeScript(scene.dir, SceneTemplate(scene.name)));
    TRY(writeNoteIfMissing(scene.dir));
    TRY(appendSceneOrder(scene.workspace, scene.name));
    // Both parts get fresh revisions, so a page holding numbers for this path sees the new content
    // as newer.
    revisions_.Written(scene.dir, ScenePart::Script);
    revisions_.Written(scene.dir, ScenePart::Note);
    return scene.name;
}

Result<SavedScript> Store::SaveScript(std::string_view name, std::string_view code) {
    auto workspace = TRY(workspaces_.Current());
    return SaveScript(workspace, name, code);
}

Result<SavedScript> Store::SaveScript(const layout::WorkspaceLease& workspace, std::string_view name,
                                      std::string_view code) {
    auto scene = TRY(scenePath(workspace, name));
    std::lock_guard lock(writes_);
    TRY(fs::CreateDirectories(scene.dir / layout::kAssetsDir));
    TRY(writeScript(scene.dir, code));
    TRY(writeNoteIfMissing(scene.dir));
    // Only the script's revision is taken. A note recreated here keeps its old revision until
    // Current sees that its stamp has changed.
    return SavedScript{std::move(scene.name), revisions_.Written(scene.dir, ScenePart::Script)};
}

Result<SceneDocument> Store::ReadScene(const layout::WorkspaceLease& workspace, std::string_view name,
                                       const KnownRevisions& known) {
    auto scene = TRY(scenePath(workspace, name));
    // Holding writes_ keeps this program's writes out between taking a revision and reading its
    // content, so each returned revision names the content sent with it.
    std::lock_guard lock(writes_);
    SceneDocument document;
    document.scriptRevision = revisions_.Current(scene.dir, ScenePart::Script);
    // Content is read and sent only when the page's known revision differs. Example: with
    // known.script 7 and a current revision of 7, code stays default-constructed.
    if (document.scriptRevision != known.script)
        document.code = TRY(fs::ReadFile(layout::SceneScript(scene.dir)));
    document.noteRevision = revisions_.Current(scene.dir, ScenePart::Note);
    if (document.noteRevision != known.note)
        document.note = TRY(readNoteLocked(scene.dir));
    return document;
}

Result<std::string> Store::RenameScript(std::string_view oldName, std::string_view newName) {
    auto workspace = TRY(workspaces_.Current());
    auto from = TRY(scenePath(workspace, oldName));
    auto to = TRY(newScenePath(workspace, newName));
    // Equal normalised names leave nothing to move.
    if (from.name == to.name)
        return to.name;
    std::lock_guard lock(writes_);
    // The source must exist; a stat error propagates as it is.
    TRY(fs::Stat(from.dir));
    auto taken = fs::Stat(to.dir);
    if (taken)
        return Fail(fmt::format("scene {} already exists", text::Quote(to.name)));
    // Only a not-exist answer for the target lets the rename proceed; an existing entry of any
    // kind blocks it.
    if (!taken.error().IsNotExist())
        return Fail(taken.error());
    auto order = TRY(readSceneOrder(from.workspace));
    TRY(fs::Rename(from.dir, to.dir));
    // Revisions are kept by folder path, so the old path's entries go and the new path gets fresh
    // ones.
    revisions_.Forget(from.dir);
    revisions_.Written(to.dir, ScenePart::Script);
    revisions_.Written(to.dir, ScenePart::Note);
    // If this write fails, the folder has already moved; the next listing's merge drops the old
    // name and puts the new one at the end.
    TRY(writeSceneOrder(from.workspace, renameInSceneOrder(order, from.name, to.name)));
    return to.name;
}

Status Store::DeleteScript(std::string_view name) {
    auto workspace = TRY(workspaces_.Current());
    auto scene = TRY(scenePath(workspace, name));
    std::lock_guard lock(writes_);
    auto order = TRY(readSceneOrder(scene.workspace));
    // The order file was read before removal, so a broken one stops the delete. std::erase then
    // drops every copy of the name.
    TRY(fs::RemoveAll(scene.dir));
    revisions_.Forget(scene.dir);
    std::erase(order, scene.name);
    return writeSceneOrder(scene.workspace, order);
}

Status Store::ReorderScripts(const std::vector<std::string>& order) {
    auto workspace = TRY(workspaces_.Current());
    std::lock_guard lock(writes_);
    // The requested order is merged against a fresh listing, so names with no scene are ignored
    // and unrequested scenes follow in their listed order.
    auto listed = TRY(listLocked(workspace.Dir()));
    return writeSceneOrder(workspace.Dir(), mergeSceneOrder(listed, order));
}

Result<stdfs::path> Store::SceneDir(std::string_view name) {
    auto workspace = TRY(workspaces_.Current());
    return SceneDir(workspace, name);
}

Result<stdfs::path> Store::SceneDir(const layout::WorkspaceLease& workspace, std::string_view name) {
    auto scene = TRY(scenePath(workspace, name));
    return scene.dir;
}

Result<stdfs::path> Store::SceneMainPath(std::string_view name) {
    auto dir = TRY(SceneDir(name));
    return layout::SceneScript(dir);
}

Result<layout::SceneLease> Store::LeaseScene(std::string_view name) {
    auto workspace = TRY(workspaces_.Current());
    auto scene = TRY(scenePath(workspace, name));
    // Nothing is created here. The lease only pairs the workspace lease with the resolved name and
    // folder.
    return layout::SceneLease{std::move(workspace), std::move(scene.name), std::move(scene.dir)};
}

Result<std::string> Store::AddSceneFolder(const layout::WorkspaceLease& workspace, const stdfs::path& prepared,
                                          std::string_view raw) {
    auto scene = TRY(newScenePath(workspace, raw));
    std::lock_guard lock(writes_);
    // Checks the order file before the prepared folder moves in.
    TRY(readSceneOrder(scene.workspace));
    for (int attempt = 0;; ++attempt) {
        auto name = TRY(nextAvailableSceneName(scene.workspace, scene.name));
        // Another program may take the name between the look and the move; never replace what it made.
        const auto dir = scene.workspace / name;
        // RENAME_NOREPLACE makes the move fail with EEXIST instead of replacing an entry. On
        // EEXIST the free name is looked up again, up to 101 tries (attempts 0 to 100). Any other
        // error fails at once.
        if (::renameat2(AT_FDCWD, prepared.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) == 0) {
            revisions_.Written(dir, ScenePart::Script);
            revisions_.Written(dir, ScenePart::Note);
            TRY(appendSceneOrder(scene.workspace, name));
            return name;
        }
        if (errno != EEXIST || attempt >= 100)
            return Fail(Error::FromErrno("rename", fs::PathText(prepared), errno));
    }
}

}  // namespace glyphwick::store
