#pragma once
// A folder's whole content as one comparable value, to show that a failed operation changed nothing.

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_app_root.h"

namespace glyphwick::testing {

// Relative path -> "dir" for directories, "file:" + content for files, "other" for anything else.
inline std::map<std::string, std::string> TreeSnapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        auto rel = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_symlink())
            tree[rel] = "other";
        else if (entry.is_directory())
            tree[rel] = "dir";
        else if (entry.is_regular_file())
            tree[rel] = "file:" + ReadFile(entry.path());
        else
            tree[rel] = "other";
    }
    return tree;
}

}  // namespace glyphwick::testing
