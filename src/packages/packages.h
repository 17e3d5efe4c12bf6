#pragma once
// Scene packages (.gwk: one scene folder) and workspace packages (.gwkw: whole workspaces with a
// manifest), exported from and imported into the workspaces.
//
// Thread-safe: every call works under workspace leases, so no workspace it reads or fills can be
// switched to, renamed or deleted meanwhile, and scenes are added through the store's own writes.
// An import only ever adds scenes or workspaces under free names; a failed one leaves the workspaces
// as they were and no temporary folder behind. A package with a picture larger than a note takes
// (store::kMaxPictureBytes) is refused whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "packages/unpack.h"
#include "store/scene_store.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::packages {

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kWorkspacePackageKind = "glyphwick-workspace-package";

// The manifest's text: two-space indentation, no final newline.
std::string WorkspaceManifest(const std::vector<std::string>& names);
// Normalised, without empty names or duplicates, sorted byte by byte.
std::vector<std::string> WorkspaceNames(const std::vector<std::string>& names);

class Transfers {
public:
    Transfers(workspaces::Manager& workspaces, store::Store& scenes);

    // Writes the scene of the current workspace to the package path.
    Status ExportScenePackage(std::string_view scene, const std::filesystem::path& package);
    // Adds the package's scene to the current workspace; returns the name it got.
    Result<std::string> ImportScenePackage(const std::filesystem::path& package);
    Status ExportWorkspacePackage(const std::vector<std::string>& names, const std::filesystem::path& package);
    // Adds the package's workspaces; returns the names they got. The current workspace stays.
    Result<std::vector<std::string>> ImportWorkspacePackage(const std::filesystem::path& package);

    // Bounds for reading packages; tests lower them.
    void SetLimits(const UnpackLimits& limits) { limits_ = limits; }

private:
    workspaces::Manager& workspaces_;
    store::Store& scenes_;
    UnpackLimits limits_;
};

}  // namespace glyphwick::packages
