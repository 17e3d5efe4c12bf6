#pragma once
// The resolvers that services are handed instead of the workspace manager or the scene store, and the
// lease that pins a workspace while a call works in it.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace glyphwick::layout {

// A reader-writer lock for pinning workspaces. A waiting writer (a switch, rename or delete) goes
// before readers that come after it, so a steady stream of calls cannot hold it off for ever. Not
// recursive: a thread that holds it shared must not take it shared again, or it waits for a writer
// that waits for it. Thread-safe.
class WorkspaceGate {
public:
    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();
    // Turns this thread's exclusive hold into a shared one without letting a writer in between.
    void downgrade();

private:
    std::mutex mu_;
    std::condition_variable changed_;
    int readers_ = 0;
    int waitingWriters_ = 0;
    bool writing_ = false;
};

// A workspace pinned for one call: while the lease lives, the workspace it names cannot be switched
// away from, renamed or deleted, so Dir() stays the directory of that workspace.
class WorkspaceLease {
public:
    WorkspaceLease(std::string name, std::filesystem::path dir, std::shared_lock<WorkspaceGate> hold)
        : name_(std::move(name)), dir_(std::move(dir)), hold_(std::move(hold)) {}
    WorkspaceLease(WorkspaceLease&&) noexcept = default;
    WorkspaceLease& operator=(WorkspaceLease&&) noexcept = default;
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;

    const std::string& Name() const { return name_; }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::string name_;
    std::filesystem::path dir_;
    std::shared_lock<WorkspaceGate> hold_;
};

// How the scene store (and package import) sees the workspace manager.
class WorkspaceDirs {
public:
    virtual ~WorkspaceDirs() = default;
    // Settles and leases the current workspace. A thread takes at most one lease at a time.
    virtual Result<WorkspaceLease> Current() = 0;
    // Leases an existing workspace, current or not; fails when it does not exist.
    virtual Result<WorkspaceLease> Lease(std::string_view workspaceName) = 0;
    // Settles and returns the current workspace's directory, without pinning it.
    virtual Result<std::filesystem::path> CurrentDir() = 0;
    // Creates a new, empty workspace directory under a free name; returns (name used, path).
    virtual Result<std::pair<std::string, std::filesystem::path>> ReserveWorkspaceImport(std::string_view name) = 0;
    // The directory of an existing workspace, without pinning it.
    virtual Result<std::filesystem::path> WorkspaceDir(std::string_view name) = 0;
};

// A scene placed in a pinned workspace.
struct SceneLease {
    WorkspaceLease workspace;
    std::string name;           // as the workspace's folder names it
    std::filesystem::path dir;  // whether or not it exists
};

// The scene-directory resolver handed to the code version store and the design card store.
class SceneDirs {
public:
    virtual ~SceneDirs() = default;
    // Leases the current workspace and places the scene in it.
    virtual Result<SceneLease> LeaseScene(std::string_view name) = 0;
};

}  // namespace glyphwick::layout
