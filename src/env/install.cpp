/*
 * Moves an unpacked runtime folder into its final place by renaming it, and falls back to a
 * recursive copy when every rename attempt fails. Rename and sleep are passed in through
 * InstallOps so tests can make renames fail without waiting.
 */
#include "env/install.h"

#include <thread>

#include "core/fs.h"

namespace glyphwick::env {

InstallOps SystemInstallOps() {
    return InstallOps{
        .rename = [](const auto& from, const auto& to) { return fs::Rename(from, to); },
        .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

Status InstallRuntime(const std::filesystem::path& tempDir, const std::filesystem::path& runtimeDir,
                      const InstallOps& ops) {
    // The old runtime is removed first; if that fails, nothing else is tried.
    TRY(fs::RemoveAll(runtimeDir));
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        if (ops.rename(tempDir, runtimeDir))
            return {};
        // Pauses after every failed attempt, the last one included: at most 8 × 250 ms, 2 s,
        // before the copy.
        ops.sleep(kRenamePause);
    }
    TRY(fs::CreateDirectories(runtimeDir));
    std::error_code ec;
    // A failure to set these permissions is ignored; ec is reused by the copy below.
    std::filesystem::permissions(runtimeDir, std::filesystem::perms(0755), ec);
    // Copies keep each entry's permission bits; the first failure stops the copy.
    std::filesystem::copy(tempDir, runtimeDir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks |
                              std::filesystem::copy_options::overwrite_existing,
                          ec);
    if (ec)
        return Fail(Error::FromCode("copy", tempDir.string(), ec));
    // The temporary tree is removed only after the copy has succeeded.
    return fs::RemoveAll(tempDir);
}

}  // namespace glyphwick::env
