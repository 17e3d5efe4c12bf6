#pragma once
// Scene and asset names, and the order-file and free-name helpers that scene operations share.
// Internal to the store.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::store {

// The nine forbidden characters removed, white space trimmed; "untitled" when nothing is left.
std::string sanitizeAssetName(std::string_view text);
// sanitizeAssetName without a ".py" ending (any letter case); "untitled" when nothing is left.
std::string normalizeSceneName(std::string_view name);
// Removes the text from the last dot, unless a slash or backslash follows that dot.
std::string stripExtension(std::string_view name);
// Refuses normalised names that would not name a direct child of the workspace: ".", ".." and names
// holding a NUL byte.
Status checkSceneName(std::string_view name);

// Adds name at the end of the workspace's order file (a name already listed keeps its place).
Status appendSceneOrder(const std::filesystem::path& workspaceDir, std::string_view name);
// name itself if the workspace has no entry of that name, else the first free "%s 副本%d".
Result<std::string> nextAvailableSceneName(const std::filesystem::path& workspaceDir, std::string_view name);

}  // namespace glyphwick::store
