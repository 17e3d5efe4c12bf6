#pragma once
// One workspace directory that never changes, leased through a real gate. Thread-safe.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "layout/dirs.h"

namespace glyphwick::testing {

class FixedWorkspace : public layout::WorkspaceDirs {
public:
    explicit FixedWorkspace(std::filesystem::path dir, std::string name = "工作区_01")
        : dir_(std::move(dir)), name_(std::move(name)) {}

    Result<layout::WorkspaceLease> Current() override {
        return layout::WorkspaceLease(name_, dir_, std::shared_lock(gate_));
    }
    Result<layout::WorkspaceLease> Lease(std::string_view name) override {
        if (name != name_)
            return Fail("no workspace " + std::string(name));
        return Current();
    }
    Result<std::filesystem::path> CurrentDir() override { return dir_; }
    Result<std::pair<std::string, std::filesystem::path>> ReserveWorkspaceImport(std::string_view) override {
        return Fail("not used");
    }
    Result<std::filesystem::path> WorkspaceDir(std::string_view name) override {
        if (name != name_)
            return Fail("no workspace " + std::string(name));
        return dir_;
    }
    // Holds the gate exclusively, as a workspace switch does.
    std::unique_lock<layout::WorkspaceGate> Exclusive() { return std::unique_lock(gate_); }

private:
    std::filesystem::path dir_;
    std::string name_;
    layout::WorkspaceGate gate_;
};

}  // namespace glyphwick::testing
