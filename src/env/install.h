#pragma once
// Moving an unpacked runtime into place (internal to env; exposed for its tests).

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/result.h"

namespace glyphwick::env {

struct InstallOps {
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;
};
InstallOps SystemInstallOps();

inline constexpr int kRenameAttempts = 8;
inline constexpr std::chrono::milliseconds kRenamePause{250};

// Replaces runtimeDir by tempDir: delete, then rename (8 attempts, a pause after each failure, since a
// scanner may hold a file for a moment), else copy the tree and delete the temporary one.
Status InstallRuntime(const std::filesystem::path& tempDir, const std::filesystem::path& runtimeDir,
                      const InstallOps& ops);

}  // namespace glyphwick::env
