#pragma once
// Replacing a file so that readers see either the old or the new content, never a mixture.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace glyphwick::atomicfile {

// Writes data to a temporary file beside path (".<name>.<random>.tmp"), flushes it, renames it over
// path and flushes the directory. The temporary file never survives, on success or failure.
Status Write(const std::filesystem::path& path, std::string_view data, std::filesystem::perms perms);

// Flushes a directory's entries: a rename or a new file in it is durable only once this returns.
Status SyncDirectory(const std::filesystem::path& dir);

}  // namespace glyphwick::atomicfile
