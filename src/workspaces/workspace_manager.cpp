/*
 * Implements the workspace manager. A workspace is a non-scene directory directly under a root
 * that is resolved on each call, and one workspace is remembered as current both in active_ and in
 * the state file. Settling prepares the root by creating it and running the legacy migration,
 * makes the default workspace when none exists, and picks the current one from memory, then from
 * the state file, then the default or the first listed name. Calls that change workspaces take the
 * gate exclusively and then mu_, while leases take the gate shared. Names are checked so that only
 * direct children of the root are touched.
 */
#include "workspaces/workspace_manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "paths/paths.h"
#include "layout/scene_files.h"
#include "layout/scene_names.h"
#include "workspaces/legacy_migration.h"

namespace glyphwick::workspaces {

OrderedJson ToJson(const Workspace& workspace) {
    OrderedJson out = OrderedJson::object();
    out["name"] = workspace.name;
    out["sceneCount"] = workspace.sceneCount;
    return out;
}

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kDeleteCurrent = "当前工作区不能删除，请先切换到其它工作区";

bool isDirectory(const stdfs::file_status& st) { return st.type() == stdfs::file_type::directory; }

// "." and ".." would reach the root itself or the application root, and a NUL byte would cut the
// path short: no operation may ever touch anything but a direct child of the root.
Status checkContained(const std::string& name) {
    if (name == "." || name == ".." || name.find('\0') != std::string::npos)
        return Fail(fmt::format("workspace name {} is not allowed", text::Quote(name)));
    return {};
}

// Used for new names: normalisation may leave nothing (a name of only spaces or forbidden
// characters such as "<>"), which is refused, as is a result that would reach outside the root.
Result<std::string> requiredName(std::string_view raw) {
    auto name = NormalizeName(raw);
    if (name.empty())
        return Fail("workspace name is empty");
    TRY(checkContained(name));
    return name;
}

// How a name given for an existing workspace is addressed: as it is when the root holds a directory of
// exactly that name (one made outside the program), else normalised.
Result<std::string> addressedName(const stdfs::path& root, std::string_view raw) {
    // Example: for the raw name " w", normalisation gives "w"; if the root holds a directory
    // literally named " w", that one is addressed, otherwise " w" resolves to "w". A raw name that
    // normalisation leaves unchanged skips the stat.
    if (layout::isEntryName(raw) && NormalizeName(raw) != raw) {
        auto st = fs::Stat(root / raw);
        if (st && isDirectory(*st))
            return std::string(raw);
    }
    return requiredName(raw);
}

Error notADirectory(const std::string& name) {
    return Error(fmt::format("workspace {} is not a directory", text::Quote(name)));
}

Error alreadyExists(const std::string& name) {
    return Error(fmt::format("workspace {} already exists", text::Quote(name)));
}

// Fails when the root has an entry of that name; only "does not exist" means free.
Status requireAbsent(const stdfs::path& root, const std::string& name) {
    auto st = fs::Stat(root / name);
    if (st)
        return Fail(alreadyExists(name));
    if (!st.error().IsNotExist())
        return Fail(st.error());
    return {};
}

// Directories directly under the root that are not scenes, sorted byte by byte.
Result<std::vector<std::string>> workspaceNames(const stdfs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : TRY(fs::ListDir(root))) {
        auto st = fs::Stat(entry.path());
        // Entries that fail to stat are skipped. A directory that is itself a scene belongs to the
        // old flat layout and is not a workspace.
        if (st && isDirectory(*st) && !layout::IsSceneDir(entry.path()))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

Result<std::int64_t> countScenes(const stdfs::path& dir) {
    std::int64_t count = 0;
    // Only subdirectories recognised as scenes are counted; loose files and plain folders add
    // nothing.
    for (const auto& entry : TRY(fs::ListDir(dir))) {
        auto st = fs::Stat(entry.path());
        if (st && isDirectory(*st) && layout::IsSceneDir(entry.path()))
            ++count;
    }
    return count;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string NormalizeName(std::string_view name) { return text::CleanFileName(name); }

// Delegates to the other constructor, which accepts any pair of path providers for the root and
// the state file.
Manager::Manager() : Manager(ManagerPaths{paths::ScriptsDir, paths::WorkspaceStatePath}) {}

Manager::Manager(ManagerPaths paths) : root_(std::move(paths.root)), stateStore_(std::move(paths.stateFile)) {}

// Callers hold mu_, because the migration renames entries under the root and two runs must not
// interleave. It runs on every call, so a legacy entry that appears later is still moved.
Result<stdfs::path> Manager::preparedRootLocked() {
    auto root = TRY(root_());
    TRY(fs::CreateDirectories(root));
    TRY(migrateLegacyLayout(root));
    return root;
}

// Example: the root holds only the directories A and B, active_ is empty, and the state file says
// "C". C is not among the names and the default is absent, so the first listed name is chosen and
// written back over the stale choice.
Result<stdfs::path> Manager::settleLocked() {
    auto root = TRY(preparedRootLocked());
    auto names = TRY(workspaceNames(root));
    if (names.empty()) {
        TRY(fs::CreateDirectories(root / kDefaultWorkspace));
        names.emplace_back(kDefaultWorkspace);
    }
    // Memory wins while its directory still exists. The state file is read only when active_ is
    // empty or names a workspace that has gone, for instance after an outside rename.
    if (!active_.empty() && contains(names, active_))
        return root / active_;

    auto chosen = TRY(stateStore_.LoadCurrentWorkspace());
    if (chosen.empty() || !contains(names, chosen))
        chosen = contains(names, kDefaultWorkspace) ? std::string(kDefaultWorkspace) : names.front();
    // Saved even when unchanged, so a missing, torn or stale file is replaced by the choice
    // actually made.
    TRY(stateStore_.SaveCurrentWorkspace(chosen));
    active_ = std::move(chosen);
    return root / active_;
}

Status Manager::EnsureReady() {
    // Settling is done for its side effects: root prepared, legacy scenes moved, a workspace
    // chosen and saved.
    TRY(CurrentDir());
    return {};
}

Result<stdfs::path> Manager::CurrentDir() {
    std::lock_guard lock(mu_);
    return settleLocked();
}

// Settles under one lock and reads active_ under a second. A Switch in between makes this return
// the newer name.
Result<std::string> Manager::CurrentName() {
    TRY(CurrentDir());
    std::lock_guard lock(mu_);
    return active_;
}

Result<std::vector<Workspace>> Manager::List() {
    // Settling first ensures the default workspace exists and legacy scenes are moved before names
    // are read. The listing and counts then run without mu_.
    auto root = TRY(root_());
    TRY(CurrentDir());
    std::vector<Workspace> list;
    for (auto& name : TRY(workspaceNames(root))) {
        auto count = TRY(countScenes(root / name));
        list.push_back({std::move(name), count});
    }
    return list;
}

Result<std::pair<stdfs::path, std::string>> Manager::existing(std::string_view raw) {
    stdfs::path root;
    {
        // The migration moves entries; two of them at once would trip over each other.
        std::lock_guard lock(mu_);
        root = TRY(preparedRootLocked());
    }
    // Resolution and stat run outside mu_. A stat failure, including a missing entry, is returned
    // as the error.
    auto name = TRY(addressedName(root, raw));
    if (!isDirectory(TRY(fs::Stat(root / name))))
        return Fail(notADirectory(name));
    return std::pair{std::move(root), std::move(name)};
}

Result<stdfs::path> Manager::WorkspaceDir(std::string_view raw) {
    auto [root, name] = TRY(existing(raw));
    return root / name;
}

Result<layout::WorkspaceLease> Manager::Current() {
    // The gate is taken shared before mu_, keeping the gate-then-mu_ order. The shared hold moves
    // into the lease, so exclusive callers wait until the lease is released.
    std::shared_lock hold(gate_);
    std::lock_guard lock(mu_);
    auto dir = TRY(settleLocked());
    return layout::WorkspaceLease(active_, std::move(dir), std::move(hold));
}

Result<layout::WorkspaceLease> Manager::Lease(std::string_view raw) {
    // The shared hold is taken before the name is resolved, so the workspace found cannot be
    // renamed or deleted before the lease owns the hold.
    std::shared_lock hold(gate_);
    auto [root, name] = TRY(existing(raw));
    auto dir = root / name;
    return layout::WorkspaceLease(std::move(name), std::move(dir), std::move(hold));
}

namespace {

// Unlike requiredName, an empty result falls back to the default workspace name, and createFree
// then picks a free variant when that name is taken.
Result<std::string> importName(std::string_view raw) {
    auto name = NormalizeName(raw);
    if (name.empty())
        name = kDefaultWorkspace;
    TRY(checkContained(name));
    return name;
}

// A free name made by creating it: mkdir fails on a taken name, so two imports never share one.
Result<stdfs::path> createFree(const stdfs::path& root, const std::string& name) {
    auto path = TRY(fs::NextAvailablePath(root, name));
    TRY(fs::CreateDirectory(path));
    return path;
}

}  // namespace

Result<std::pair<std::string, stdfs::path>> Manager::ReserveWorkspaceImport(std::string_view raw) {
    // Normalised before any lock is taken. The returned name is the created directory's last
    // component, which differs from the request when the requested name was taken.
    auto name = TRY(importName(raw));
    std::lock_guard pin(gate_);
    std::lock_guard lock(mu_);
    auto root = TRY(preparedRootLocked());
    auto path = TRY(createFree(root, name));
    return std::pair{path.filename().string(), path};
}

Result<WorkspaceReservation> Manager::ReserveWorkspaceImports(const std::vector<std::string>& raw) {
    std::vector<std::string> names;
    for (const auto& r : raw)
        names.push_back(TRY(importName(r)));
    // A unique_lock is used because the exclusive hold is later downgraded to shared and handed to
    // the reservation.
    std::unique_lock pin(gate_);
    WorkspaceReservation out;
    {
        std::lock_guard lock(mu_);
        auto root = TRY(preparedRootLocked());
        for (const auto& name : names) {
            auto path = createFree(root, name);
            if (!path) {
                // Removal errors are ignored so that the creation error is the one reported.
                for (auto& [_, made] : out.workspaces)
                    (void)fs::RemoveAll(made);
                return Fail(path.error());
            }
            out.workspaces.emplace_back(path->filename().string(), *path);
        }
    }
    // The exclusive hold becomes shared through the gate's downgrade. release() then gives up the
    // unique_lock's ownership without unlocking, and the adopting shared_lock in the reservation
    // takes over the shared hold.
    gate_.downgrade();
    pin.release();
    out.hold = std::shared_lock(gate_, std::adopt_lock);
    return out;
}

Status Manager::Switch(std::string_view raw) {
    std::lock_guard pin(gate_);
    std::lock_guard lock(mu_);
    // Switch neither prepares the root nor runs the migration; it only checks that the addressed
    // entry is a directory. The state file is written before active_ changes, so a failed save
    // leaves the current workspace as it was.
    auto root = TRY(root_());
    auto name = TRY(addressedName(root, raw));
    auto st = TRY(fs::Stat(root / name));
    if (!isDirectory(st))
        return Fail(notADirectory(name));
    TRY(stateStore_.SaveCurrentWorkspace(name));
    active_ = std::move(name);
    return {};
}

Result<Workspace> Manager::Create(std::string_view raw) {
    auto name = TRY(requiredName(raw));
    std::lock_guard pin(gate_);
    std::lock_guard lock(mu_);
    auto root = TRY(root_());
    // Create does not settle, so the root may not exist yet.
    TRY(fs::CreateDirectories(root));
    // Any entry of that name, file or directory, counts as taken.
    TRY(requireAbsent(root, name));
    TRY(fs::CreateDirectory(root / name));
    active_ = name;
    TRY(stateStore_.SaveCurrentWorkspace(name));
    return Workspace{name, 0};
}

Result<Workspace> Manager::Rename(std::string_view rawOld, std::string_view rawNew) {
    auto newName = TRY(requiredName(rawNew));
    auto root = TRY(root_());
    auto oldName = TRY(addressedName(root, rawOld));
    // Example: with a directory " w", renaming " w" to "w" gives oldName " w" and newName "w",
    // which differ and go on to the rename. Renaming a workspace to its own name returns its count
    // without taking any lock.
    if (oldName == newName)
        return Workspace{newName, TRY(countScenes(root / oldName))};
    std::lock_guard pin(gate_);
    std::lock_guard lock(mu_);
    // Only a workspace may be renamed: a plain file would move and then fail the scene count.
    if (!isDirectory(TRY(fs::Stat(root / oldName))))
        return Fail(notADirectory(oldName));
    TRY(requireAbsent(root, newName));
    TRY(fs::Rename(root / oldName, root / newName));
    // Only renaming the current workspace rewrites the state file; renaming another leaves the
    // remembered choice untouched.
    if (active_ == oldName) {
        active_ = newName;
        TRY(stateStore_.SaveCurrentWorkspace(newName));
    }
    return Workspace{newName, TRY(countScenes(root / newName))};
}

Status Manager::Delete(std::string_view raw) {
    std::lock_guard pin(gate_);
    std::lock_guard lock(mu_);
    auto root = TRY(root_());
    auto name = TRY(addressedName(root, raw));
    // The addressed name is compared, not the raw one, so " w" is refused when the current
    // workspace is "w" and no directory " w" exists.
    if (name == active_)
        return Fail(kDeleteCurrent);
    return fs::RemoveAll(root / name);
}

}  // namespace glyphwick::workspaces
