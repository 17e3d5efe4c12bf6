#pragma once
// The program's entry: single-instance lock, App, window sizes, then one of the two shells.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace glyphwick::app {

struct Options {
    bool serve = false;      // --serve [PORT]: the loopback server instead of the window
    int port = 0;            // 0: any free port
    bool testHooks = false;  // --test-hooks (with --serve)
    std::vector<std::string> files;  // packages to open, as given
};

Result<Options> ParseArgs(std::span<const std::string_view> args);

// Runs the program; the result is the process exit code (0, or 1 after a start-up error).
int Main(int argc, char** argv);

}  // namespace glyphwick::app
