#pragma once
// Unpacking a package that came from someone else into a folder of our own.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::packages {

inline constexpr std::string_view kInvalidPath = "archive contains invalid path";

struct UnpackLimits {
    std::uint64_t maxEntries = 50'000;
    // Decompressed bytes actually read, over all entries: stated sizes can lie.
    std::uint64_t maxBytes = std::uint64_t{1} << 30;
};

// The entry name as a relative path inside the destination ("a/b/c", no "." or empty parts), or
// kInvalidPath for a name that could land anywhere else or mean something else on another system:
// "..", absolute, backslash, NUL, drive letter.
Result<std::string> CleanEntryName(std::string_view name);

// Writes every entry of the archive below dest, which must be an empty folder of our own. The archive
// is opened with consistency checks, every name is checked before anything is written, duplicates are
// refused, and every file and folder is created exclusively without following links, each file with
// the archive's permission bits as PackageFileMode masks them. Whatever was written before a failure
// stays in dest for its owner to remove.
Status Unpack(const std::filesystem::path& archive, const std::filesystem::path& dest, const UnpackLimits& limits = {});

// The message of a package larger than the limit once unpacked.
std::string TooLargeMessage(std::uint64_t maxBytes);

// The permission bits a file from a package lands with: readable and writable by us, never writable by
// group or others and never set-id or sticky, whatever the archive says.
constexpr mode_t PackageFileMode(mode_t mode) { return (mode & 0755) | 0600; }

}  // namespace glyphwick::packages
