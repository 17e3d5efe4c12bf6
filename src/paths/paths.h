#pragma once
// Where the installation keeps everything: the application root and the paths derived from it.
// Nothing is cached and nothing is created; every call resolves the root afresh.

#include <filesystem>

#include "core/result.h"

namespace glyphwick::paths {

// The folder of the running executable, unless it carries no marker and the working directory does.
Result<std::filesystem::path> AppRoot();
// The same rule for a given executable path (AppRoot uses /proc/self/exe).
Result<std::filesystem::path> AppRootFor(const std::filesystem::path& executable);

// A development source tree: both marker files exist.
bool IsProjectRoot(const std::filesystem::path& dir);
// An installed or packed root: resources/runtime, else runtime.version.json, exists.
bool IsRuntimeRoot(const std::filesystem::path& dir);

Result<std::filesystem::path> ScriptsDir();
Result<std::filesystem::path> ConfigDir();
Result<std::filesystem::path> ThumbnailsDir();  // scene list pictures, apart from the scenes
Result<std::filesystem::path> AISettingsPath();
Result<std::filesystem::path> WorkspaceStatePath();
Result<std::filesystem::path> AppStatePath();
Result<std::filesystem::path> UpdatesDir();
Result<std::filesystem::path> UpdateStatePath();
Result<std::filesystem::path> RuntimeDir();
Result<std::filesystem::path> RuntimeArchivePath();
// resources/runtime/7zip/7za when present, else the system's 7za (first on PATH, else /usr/bin/7za,
// returned without checking it).
Result<std::filesystem::path> RuntimeExtractorPath();
Result<std::filesystem::path> RuntimeTempDir();
// The zoom helper's first existing candidate; an empty path (and no error) when there is none.
Result<std::filesystem::path> ScreeningZoomExecutablePath();

}  // namespace glyphwick::paths
