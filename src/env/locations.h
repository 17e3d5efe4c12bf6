#pragma once
// Where the runtime and its archive live. The application's answer comes from the paths module; tests
// hand in their own folders.

#include <filesystem>

#include "core/result.h"

namespace glyphwick::env {

class RuntimeLocations {
public:
    virtual ~RuntimeLocations() = default;
    virtual Result<std::filesystem::path> RuntimeDir() = 0;
    virtual Result<std::filesystem::path> RuntimeArchivePath() = 0;
    virtual Result<std::filesystem::path> RuntimeExtractorPath() = 0;
    virtual Result<std::filesystem::path> RuntimeTempDir() = 0;
};

// The locations under the application root, resolved afresh on every call.
class AppRootLocations final : public RuntimeLocations {
public:
    Result<std::filesystem::path> RuntimeDir() override;
    Result<std::filesystem::path> RuntimeArchivePath() override;
    Result<std::filesystem::path> RuntimeExtractorPath() override;
    Result<std::filesystem::path> RuntimeTempDir() override;
};

}  // namespace glyphwick::env
