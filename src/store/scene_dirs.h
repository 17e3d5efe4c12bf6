#pragma once
// The scene-directory resolver handed to the code version store and the design card store.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace glyphwick::store {

class SceneDirs {
public:
    virtual ~SceneDirs() = default;
    // The scene directory's path in the current workspace, whether or not it exists.
    virtual Result<std::filesystem::path> SceneDir(std::string_view name) = 0;
};

}  // namespace glyphwick::store
