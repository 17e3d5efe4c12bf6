#pragma once
// The scene order file (.glyphwick-scenes.json) of a workspace and the merge that keeps it in step
// with the scenes on disk. Internal to the store.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace glyphwick::store {

inline constexpr std::string_view kSceneOrderFile = ".glyphwick-scenes.json";

// The listed names; a missing file or a missing or null "scenes" key is an empty list. A file that
// cannot be read or parsed is an error and is left as it is.
Result<std::vector<std::string>> readSceneOrder(const std::filesystem::path& workspaceDir);
// Writes {"scenes": [...]} in place without empty names or later duplicates, with no final newline.
Status writeSceneOrder(const std::filesystem::path& workspaceDir, const std::vector<std::string>& names);

// The names of existing, preferred ones first in preferred order (each once), then the rest in their
// existing order. The result holds exactly the names of existing.
std::vector<std::string> mergeSceneOrder(const std::vector<std::string>& existing,
                                         const std::vector<std::string>& preferred);

// oldName's first occurrence becomes newName in place, other occurrences of either are dropped;
// without oldName, newName goes to the end.
std::vector<std::string> renameInSceneOrder(const std::vector<std::string>& order, std::string_view oldName,
                                            std::string_view newName);

// Adds name at the end of the workspace's order file (a name already listed keeps its place).
Status appendSceneOrder(const std::filesystem::path& workspaceDir, std::string_view name);
// name itself if the workspace has no entry of that name, else the first free "%s 副本%d".
Result<std::string> nextAvailableSceneName(const std::filesystem::path& workspaceDir, std::string_view name);

}  // namespace glyphwick::store
