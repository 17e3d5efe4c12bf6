/*
 * Each method forwards to the paths function of the same name and returns its path or error
 * unchanged.
 */
#include "env/locations.h"

#include "paths/paths.h"

namespace glyphwick::env {

Result<std::filesystem::path> AppRootLocations::RuntimeDir() { return paths::RuntimeDir(); }
Result<std::filesystem::path> AppRootLocations::RuntimeArchivePath() { return paths::RuntimeArchivePath(); }
Result<std::filesystem::path> AppRootLocations::RuntimeExtractorPath() { return paths::RuntimeExtractorPath(); }
Result<std::filesystem::path> AppRootLocations::RuntimeTempDir() { return paths::RuntimeTempDir(); }

}  // namespace glyphwick::env
