#pragma once
// Writing a package: folder trees and an optional manifest into one ZIP archive.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace glyphwick::packages {

struct PackTree {
    std::string prefix;          // entry names start with prefix + "/"
    std::filesystem::path dir;   // the folder whose content is written
    bool ownEntry = false;       // a directory entry "prefix/" comes first
};

// Writes the package: manifest.json first when given, then each tree depth first with the names of
// each folder sorted byte by byte. Folders become entries ending in "/", regular files Deflate entries
// with their time and permission bits; links, pipes and other kinds are left out, no link is followed,
// and the package itself (or its old copy) is never packed. The archive is written beside its path and
// renamed into place when complete, so a failure (also while finishing) leaves no package behind.
Status WritePackage(const std::filesystem::path& out, const std::optional<std::string>& manifest,
                    const std::vector<PackTree>& trees);

}  // namespace glyphwick::packages
