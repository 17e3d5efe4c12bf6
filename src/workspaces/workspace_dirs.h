#pragma once
// How the scene store (and package import) sees the workspace manager: three operations.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace glyphwick::workspaces {

class WorkspaceDirs {
public:
    virtual ~WorkspaceDirs() = default;
    // Settles and returns the current workspace's directory.
    virtual Result<std::filesystem::path> CurrentDir() = 0;
    // Creates a new, empty workspace directory under a free name; returns (name used, path).
    virtual Result<std::pair<std::string, std::filesystem::path>> ReserveWorkspaceImport(std::string_view name) = 0;
    // The directory of an existing workspace.
    virtual Result<std::filesystem::path> WorkspaceDir(std::string_view name) = 0;
};

}  // namespace glyphwick::workspaces
