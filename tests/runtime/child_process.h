#pragma once
// Runs a program to its end for the runtime tests: no standard input, standard output and standard
// error merged into one captured text.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glyphwick::testing {

struct ChildResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string output;
};

// Environment changes on top of the test's own environment; a name mapped to nullopt is removed.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Throws std::runtime_error when the program cannot be started.
ChildResult RunChild(const std::vector<std::string>& argv, const EnvChanges& env = {},
                     const std::filesystem::path& cwd = {});

}  // namespace glyphwick::testing
