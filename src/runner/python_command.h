#pragma once
// How a Python process of a scene is started: interpreter, arguments, environment and how it is
// stopped. Shared by the runner and screening through SceneLauncher.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace glyphwick::runner {

struct PythonCommand {
    std::filesystem::path Interpreter;
    // Before the caller's: isolated mode, so neither the scene folder nor the working folder comes
    // before the runtime's packages on sys.path, and no PYTHON* variable or user site applies.
    std::vector<std::string> Args;
};

// bin/python3 of the runtime, else bin/python.
Result<PythonCommand> ResolvePythonCommand(const std::filesystem::path& runtimeDir);

inline constexpr const char* kReadySentinel = "__GLYPHWICK_RUN_READY__";
// Starts a line of the run wrapper's output that reports a problem met while drawing the figure; a
// blank and the problem's text as a JSON string follow.
inline constexpr std::string_view kWarningMarker = "__GLYPHWICK_RUN_WARNING__";

// The five entries a scene needs (Qt5Agg back end, the ready sentinel, the runtime's Qt plug-ins, and
// PATH with the runtime's Qt programs before pathTail); they are set after the inherited or sandbox
// entries, so they win.
std::vector<std::string> BuildPythonEnv(const std::filesystem::path& runtimeDir, std::string_view pathTail);

// Ends the process tree started as pid (its process group). A pid of zero or less is nothing to do.
Status KillProcessTree(pid_t pid);

}  // namespace glyphwick::runner
