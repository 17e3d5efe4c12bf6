#pragma once
// The two resolvers that services are handed instead of the workspace manager or the scene store.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace glyphwick::layout {

// How the scene store (and package import) sees the workspace manager.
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

// The scene-directory resolver handed to the code version store and the design card store.
class SceneDirs {
public:
    virtual ~SceneDirs() = default;
    // The scene directory's path in the current workspace, whether or not it exists.
    virtual Result<std::filesystem::path> SceneDir(std::string_view name) = 0;
};

}  // namespace glyphwick::layout
