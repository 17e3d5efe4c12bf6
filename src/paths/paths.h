#pragma once
// Where the installation keeps everything: the application root and the paths derived from it.
// Nothing is cached and nothing is created; every call resolves the root afresh.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace glyphwick::paths {

// How the program was installed, named by a marker file beside the executable (kFormFile holding
// "system" or "portable"). Without one it is a development build.
enum class Form { Development, Portable, System };
inline constexpr std::string_view kFormFile = "glyphwick.form";

// The form of the running executable; an unreadable or unknown marker is an error, never a guess.
Result<Form> InstallForm();
Result<Form> FormFor(const std::filesystem::path& executable);

// The folder of the running executable. An installed program (a form marker beside it) never looks
// further. A development build takes a marked working directory (how tests point it at a root of
// their own), else the source tree it was built in (build/<preset>/ inside the tree).
Result<std::filesystem::path> AppRoot();
// The same rule for a given executable path (AppRoot uses /proc/self/exe).
Result<std::filesystem::path> AppRootFor(const std::filesystem::path& executable);

// Where a system-installed program keeps the user's data: $XDG_DATA_HOME/glyphwick and
// $XDG_CONFIG_HOME/glyphwick, with the XDG defaults (~/.local/share, ~/.config) when a variable is
// unset or not absolute. The other forms keep everything under the application root.
Result<std::filesystem::path> UserDataDir();
Result<std::filesystem::path> UserConfigDir();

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
// The tutorial workspace an installation starts with (resources/tutorial under the root).
Result<std::filesystem::path> TutorialDir();
// The zoom helper's first existing candidate; an empty path (and no error) when there is none.
Result<std::filesystem::path> ScreeningZoomExecutablePath();

}  // namespace glyphwick::paths
