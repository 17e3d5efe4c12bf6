#pragma once
// Workspaces: named folders of scenes directly under the workspaces root, one of them current.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "workspaces/state_store.h"
#include "layout/dirs.h"

namespace glyphwick::workspaces {

inline constexpr std::string_view kDefaultWorkspace = "工作区_01";

// Removes the nine characters Windows forbids in file names and trims white space; may be empty.
std::string NormalizeName(std::string_view name);

struct Workspace {
    std::string name;
    std::int64_t sceneCount = 0;
    friend bool operator==(const Workspace&, const Workspace&) = default;
};
// The page's WorkspaceInfo: {"name", "sceneCount"}.
OrderedJson ToJson(const Workspace& workspace);

// New, empty workspaces made for one package import, pinned: until the reservation ends none of them
// (nor any other workspace) can be switched to, renamed or deleted, so the import fills them and, if
// it fails, removes them without racing anyone.
struct WorkspaceReservation {
    std::vector<std::pair<std::string, std::filesystem::path>> workspaces;  // (name used, directory)
    std::shared_lock<layout::WorkspaceGate> hold;
};

using PathProvider = std::function<Result<std::filesystem::path>()>;

struct ManagerPaths {
    PathProvider root;       // the workspaces root; defaults to paths::ScriptsDir
    PathProvider stateFile;  // defaults to paths::WorkspaceStatePath
};

// Settles, lists, creates, renames, deletes and switches workspaces. Thread-safe.
//
// Leases (Current, Lease) hold the workspace gate shared; Switch, Create, Rename, Delete and
// ReserveWorkspaceImport hold it exclusively, so none of them runs while a call works in a workspace.
// Settling, List and CurrentName do not touch the gate and may be called while holding a lease.
// A name given for an existing workspace is first taken as it is, so that a folder whose name
// normalisation would change (" w", "a:b") is reached by the name under which List shows it; new
// names are always normalised.
class Manager : public layout::WorkspaceDirs {
public:
    Manager();
    explicit Manager(ManagerPaths paths);

    Status EnsureReady();
    Result<layout::WorkspaceLease> Current() override;
    Result<layout::WorkspaceLease> Lease(std::string_view name) override;
    Result<std::filesystem::path> CurrentDir() override;
    Result<std::string> CurrentName();
    // All workspaces sorted by name, with their scene counts.
    Result<std::vector<Workspace>> List();
    Result<std::filesystem::path> WorkspaceDir(std::string_view name) override;
    Result<std::pair<std::string, std::filesystem::path>> ReserveWorkspaceImport(std::string_view name) override;
    // ReserveWorkspaceImport for each name, all at once and pinned; nothing is made when one fails.
    Result<WorkspaceReservation> ReserveWorkspaceImports(const std::vector<std::string>& names);
    Status Switch(std::string_view name);
    // The new workspace becomes current.
    Result<Workspace> Create(std::string_view name);
    Result<Workspace> Rename(std::string_view oldName, std::string_view newName);
    // The current workspace can never be deleted; a missing one counts as deleted.
    Status Delete(std::string_view name);

private:
    Result<std::filesystem::path> settleLocked();
    Result<std::filesystem::path> preparedRootLocked();
    // The root (prepared) and the name of an existing workspace directory.
    Result<std::pair<std::filesystem::path, std::string>> existing(std::string_view name);

    PathProvider root_;
    StateStore stateStore_;
    layout::WorkspaceGate gate_;  // taken before mu_, never after it
    std::mutex mu_;
    std::string active_;  // guarded by mu_, as is the state file
};

}  // namespace glyphwick::workspaces
