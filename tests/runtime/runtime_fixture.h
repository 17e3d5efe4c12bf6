#pragma once
// The built runtime archive unpacked with 7za, and a fixture that runs its interpreter the way scene runs
// do, with HOME and every cache inside the test's own application root.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {

std::filesystem::path RuntimeArchivePath();

struct UnpackedRuntime {
    std::filesystem::path root;  // empty when unpacking failed
    std::string error;           // why it failed
};

// `7za x ARCHIVE -oDIR -y -bsp1`, as the runtime manager runs it.
ChildResult Unpack(const std::filesystem::path& archive, const std::filesystem::path& dir);

// One unpacked copy of the current archive in the build tree, shared read-only by the test processes
// (unpacking costs seconds); made again when the archive changes. Unpacks on the first call.
const UnpackedRuntime& Runtime();

class RuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Runtime(); }
    void SetUp() override;

    std::filesystem::path Rt(std::string_view rel) const { return root_ / std::filesystem::path(rel); }

    // The environment of a scene run (Qt plug-in paths, Qt5Agg) with HOME, XDG folders and matplotlib's
    // configuration inside the application root, plus `extra`.
    EnvChanges RunEnvironment(const EnvChanges& extra = {}) const;

    // bin/python3 -c SCRIPT ARGS..., working directory the application root.
    ChildResult Python(const std::string& script, const std::vector<std::string>& args = {},
                       const EnvChanges& extra = {}) const;

    TempAppRoot app_;
    std::filesystem::path root_;
};

}  // namespace glyphwick::testing
