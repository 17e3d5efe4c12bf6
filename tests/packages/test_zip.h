#pragma once
// Archives made by the tests themselves with libzip, including hostile ones that libzip will not
// write directly: those are written under a stand-in name of the same length and patched byte for
// byte afterwards.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glyphwick::testing {

struct ZipEntry {
    std::string name{};
    std::string data{};
    bool directory = false;
    std::optional<std::uint32_t> unixMode{};  // st_mode bits, stored in the external attributes
    bool stored = false;                    // no compression
};

void MakeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
// Replaces every occurrence of from by to (same length) in the file's bytes.
void PatchBytes(const std::filesystem::path& path, const std::string& from, const std::string& to);

struct RawEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint8_t madeBy = 0;
    std::uint32_t external = 0;
};
// The central directory as written, entry by entry.
std::vector<RawEntry> CentralDirectory(const std::filesystem::path& path);

}  // namespace glyphwick::testing
