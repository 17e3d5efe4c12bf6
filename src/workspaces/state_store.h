#pragma once
// The state file that remembers the current workspace across starts.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::workspaces {

class StateStore {
public:
    explicit StateStore(std::function<Result<std::filesystem::path>()> path);

    // The saved name, trimmed; empty when the file does not exist. An unreadable or invalid file is
    // an error and is left as it is.
    Result<std::string> LoadCurrentWorkspace();
    // Writes {"current_workspace": name} in place, creating the configuration folder.
    Status SaveCurrentWorkspace(std::string_view name);

private:
    std::function<Result<std::filesystem::path>()> path_;
};

}  // namespace glyphwick::workspaces
