#pragma once
// Copying an unpacked tree into the workspaces.

#include <filesystem>

#include "core/result.h"

namespace glyphwick::packages {

// Copies the content of from into the existing, empty folder to: folders are made, regular files
// copied byte for byte with their permission bits as PackageFileMode masks them, each created
// exclusively without following a link; anything else is left out.
Status CopyTreeInto(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace glyphwick::packages
