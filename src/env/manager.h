#pragma once
// The Python runtime manager: checks that the runtime under the application root is complete and
// importable, unpacks it from its 7-Zip archive when it is not, and rebuilds it on request. Every
// question re-examines the runtime's files; the import probe (a third of a second or more) is repeated
// only when a cheap fingerprint of the runtime's files has changed since the last probe that passed.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "env/install.h"
#include "env/locations.h"
#include "env/progress.h"
#include "env/status.h"
#include "layout/dirs.h"

namespace glyphwick::env {

// A hung interpreter must not hold start-up or a run for ever; a cold first import of the packages from
// a slow disk takes a few seconds.
inline constexpr std::chrono::milliseconds kImportProbeTimeout{30000};

// Thread-safe. One lock serialises every status evaluation, unpacking and rebuild, so two starts (or a
// start and a rebuild) never unpack into the same temporary folder, and a status never reads a runtime
// that is being replaced: a status asked for during an unpacking waits for it. Progress callbacks are
// called with the lock held and must not call back into the manager.
class Manager {
public:
    Manager(layout::WorkspaceDirs& workspaces, RuntimeLocations& locations,
            InstallOps install = SystemInstallOps(), std::chrono::milliseconds probeTimeout = kImportProbeTimeout);

    // Settles the current workspace, then makes the runtime ready, unpacking it when needed.
    Result<void> EnsureReady(const ProgressFn& progress);
    // The fixed requirement table. The files are checked every time; the import probe's answer is
    // reused while the runtime's fingerprint is unchanged and the last probe passed.
    Result<EnvironmentStatus> Status();
    // Deletes the runtime and unpacks it again. Refused before anything is touched when busy() answers
    // true ("a scene is running"; asked under the lock), without an archive (the file system's error)
    // or without the extractor.
    Result<void> Rebuild(const ProgressFn& progress, std::function<bool()> busy);
    // Where the runtime lies (it may not be there yet).
    Result<std::filesystem::path> RuntimeDir() { return locations_.RuntimeDir(); }
    // A problem of the runtime is a status; only path resolution fails with an error.
    Result<EnvironmentStatus> EvaluateStatus(const std::vector<Requirement>& requirements);

private:
    Result<EnvironmentStatus> evaluate(const std::vector<Requirement>& requirements);
    bool probeImports(const std::filesystem::path& runtimeDir, const std::vector<Requirement>& requirements,
                      EnvironmentStatus& status);
    Result<void> ensure(const ProgressFn& progress);
    Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& extractor,
                        const std::filesystem::path& tempDir, const ProgressFn& progress);

    layout::WorkspaceDirs& workspaces_;
    RuntimeLocations& locations_;
    InstallOps install_;
    std::chrono::milliseconds probeTimeout_;

    // The last import probe that passed: its items, for the probe script and runtime fingerprint it ran
    // with. Guarded by mu_.
    struct GoodProbe {
        std::string script;
        std::string fingerprint;
        std::vector<CheckItem> items;
    };
    std::mutex mu_;
    std::optional<GoodProbe> goodProbe_;
};

// A cheap fingerprint of a runtime directory: identity, size and times of the interpreter, the runtime's
// configuration and package folders, and each required path with its package's __init__.py. Replacing
// the runtime, a package or the interpreter, or editing a package's __init__.py, changes it.
std::string RuntimeFingerprint(const std::filesystem::path& runtimeDir, const std::vector<Requirement>& requirements);

// The interpreter inside a runtime directory that the status check requires.
inline constexpr const char* kInterpreterRelativePath = "bin/python3";

}  // namespace glyphwick::env
