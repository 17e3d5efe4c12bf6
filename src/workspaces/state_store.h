#pragma once
// The state file that remembers the current workspace across starts. It holds only a preference:
// a file that cannot be read or understood counts as no choice saved, and the next save replaces it.
// Thread-safe as far as the file goes: readers see the old or the new file whole; callers that
// read, decide and write serialise themselves.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::workspaces {

class StateStore {
public:
    explicit StateStore(std::function<Result<std::filesystem::path>()> path);

    // The saved name, trimmed; empty when no usable choice is saved (no file, an empty, unreadable or
    // invalid one, a name that is not text). Only a failure to resolve the file's path is an error.
    Result<std::string> LoadCurrentWorkspace();
    // Replaces the file atomically with {"current_workspace": name}, creating the configuration folder.
    Status SaveCurrentWorkspace(std::string_view name);

private:
    std::function<Result<std::filesystem::path>()> path_;
};

}  // namespace glyphwick::workspaces
