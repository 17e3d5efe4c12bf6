#pragma once
// The Python runtime manager: checks that the runtime under the application root is complete and
// importable, unpacks it from its 7-Zip archive when it is not, and rebuilds it on request. It keeps
// no state: every question re-examines the disk and runs a short import probe.

#include <vector>

#include "core/result.h"
#include "env/install.h"
#include "env/locations.h"
#include "env/progress.h"
#include "env/status.h"
#include "layout/dirs.h"

namespace glyphwick::env {

class Manager {
public:
    Manager(layout::WorkspaceDirs& workspaces, RuntimeLocations& locations,
            InstallOps install = SystemInstallOps());

    // Settles the current workspace, then makes the runtime ready, unpacking it when needed.
    Result<void> EnsureReady(const ProgressFn& progress);
    // The fixed requirement table, evaluated afresh.
    Result<EnvironmentStatus> Status();
    // Deletes the runtime and unpacks it again; refused (with the file system's error) without an archive.
    Result<void> Rebuild(const ProgressFn& progress);
    // A problem of the runtime is a status; only path resolution fails with an error.
    Result<EnvironmentStatus> EvaluateStatus(const std::vector<Requirement>& requirements);

private:
    Result<void> ensure(const ProgressFn& progress);
    Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& extractor,
                        const std::filesystem::path& tempDir, const ProgressFn& progress);

    layout::WorkspaceDirs& workspaces_;
    RuntimeLocations& locations_;
    InstallOps install_;
};

// The interpreter inside a runtime directory that the status check requires.
inline constexpr const char* kInterpreterRelativePath = "bin/python3";

}  // namespace glyphwick::env
