#pragma once
// A fixture that runs the interpreter of the built runtime (unpacked once per build, shared read-only)
// the way scene runs do, with HOME and every cache inside the test's own application root.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/process.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {

// Environment changes on top of the test's own environment; a name mapped to nullopt is removed.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs a program to its end; standard output and standard error are joined for the failure messages.
struct ChildResult {
    bool exited = false;  // false: could not start, or ended by a signal
    int exitCode = -1;
    std::string output;
};
ChildResult RunChild(process::Options options, const EnvChanges& env = {});

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::filesystem::path Rt(std::string_view rel) const { return root_ / std::filesystem::path(rel); }

    // bin/python3 -c SCRIPT ARGS..., in the application root, with the environment of a scene run (Qt
    // plug-in paths, Qt5Agg), HOME, XDG folders and matplotlib's configuration inside the root, and `extra`.
    ChildResult Python(const std::string& script, const std::vector<std::string>& args = {},
                       const EnvChanges& extra = {}) const;

    TempAppRoot app_;
    std::filesystem::path root_;
};

}  // namespace glyphwick::testing
