/*
 * Builds and inspects zip archives for the package tests. MakeZip writes entries through libzip
 * with UTF-8 names, a chosen compression and optional Unix modes. PatchBytes rewrites equal-length
 * byte runs in a finished archive. CentralDirectory parses the central directory straight from the
 * file's bytes, so tests see fields as stored. MakeZip reports errors by throwing; PatchBytes
 * fails through gtest assertions in the calling test.
 */
#include "test_zip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "support/temp_app_root.h"

namespace glyphwick::testing {

void MakeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    // ZIP_TRUNCATE replaces any archive already at path, so a test can rebuild the same file.
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        zip_int64_t index;
        if (e.directory) {
            index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // With freep 0, libzip neither copies nor frees the buffer and reads it at zip_close.
            // entries outlives this call, so the data is still there then.
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            if (index >= 0)
                zip_set_file_compression(za, index, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        }
        if (index < 0)
            throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(za));
        // Only entries given a mode are marked as made by UNIX. The mode goes into the upper 16
        // bits, where CentralDirectory reads it back.
        if (e.unixMode)
            zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, *e.unixMode << 16);
    }
    // The archive is written at zip_close. If that fails, the error is read from the handle, which
    // is still open.
    if (zip_close(za) != 0)
        throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(za));
}

void PatchBytes(const std::filesystem::path& path, const std::string& from, const std::string& to) {
    // Equal lengths keep every offset and size in the archive valid after patching.
    ASSERT_EQ(from.size(), to.size());
    auto bytes = ReadFile(path);
    std::size_t count = 0;
    // The search resumes after the replaced text, so inserted bytes are never matched again.
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    // A patch that matches nothing would leave the case untested, so it fails the test.
    ASSERT_GT(count, 0u) << "nothing to patch";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

namespace {
// Reads n bytes at offset at as a little-endian number, highest byte first: the bytes 01 02 give
// 0x0201.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
}  // namespace

std::vector<RawEntry> CentralDirectory(const std::filesystem::path& path) {
    const auto b = ReadFile(path);
    // rfind takes the last end-of-central-directory signature. If there is none, the result is an
    // empty list.
    const auto eocd = b.rfind(std::string("PK\x05\x06", 4));
    std::vector<RawEntry> out;
    if (eocd == std::string::npos)
        return out;
    // Offset 16 of the end record holds where the central directory starts, and offset 10 holds
    // the total entry count.
    std::size_t at = le(b, eocd + 16, 4);
    const auto count = le(b, eocd + 10, 2);
    // The loop also stops if a 46-byte fixed header would run past the end of the file.
    for (std::uint32_t i = 0; i < count && at + 46 <= b.size(); ++i) {
        RawEntry e;
        // Byte 5 is the high byte of version made by, which holds the host system. Flags are at 8,
        // method at 10, name, extra and comment lengths at 28, 30 and 32, and external attributes
        // at 38.
        e.madeBy = static_cast<std::uint8_t>(le(b, at + 5, 1));
        e.flags = static_cast<std::uint16_t>(le(b, at + 8, 2));
        e.method = static_cast<std::uint16_t>(le(b, at + 10, 2));
        e.external = le(b, at + 38, 4);
        const auto nameLen = le(b, at + 28, 2), extraLen = le(b, at + 30, 2), commentLen = le(b, at + 32, 2);
        e.name = b.substr(at + 46, nameLen);
        out.push_back(e);
        // The next header follows the name, extra field and comment of this one.
        at += 46 + nameLen + extraLen + commentLen;
    }
    return out;
}

}  // namespace glyphwick::testing
