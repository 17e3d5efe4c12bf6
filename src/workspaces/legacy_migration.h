#pragma once
// Moves scenes of the old flat layout (loose .py files and scene directories directly under the
// workspaces root) into the default workspace. Internal to the workspace manager.

#include <filesystem>

#include "core/result.h"

namespace glyphwick::workspaces {

// The first error stops the migration; what was moved before stays moved.
Status migrateLegacyLayout(const std::filesystem::path& root);

}  // namespace glyphwick::workspaces
