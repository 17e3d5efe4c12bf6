#pragma once
// The permission bits of a file, or a test failure when it cannot be inspected.

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace glyphwick::testing {

inline mode_t FileMode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace glyphwick::testing
