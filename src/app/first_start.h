#pragma once
// What an installed program does on its first start in a user's account.

#include <filesystem>

#include "core/result.h"

namespace glyphwick::app {

// Copies the tutorial workspace into a workspaces root that does not exist yet, with the default
// workspace beside it. A root that exists is left as it is, so a user who deleted the tutorial keeps
// it deleted. Built aside and moved in whole: an interrupted copy never passes for a seeded root.
Status SeedTutorial(const std::filesystem::path& tutorial, const std::filesystem::path& scriptsDir);

}  // namespace glyphwick::app
