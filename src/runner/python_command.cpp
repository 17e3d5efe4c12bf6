/*
 * Builds the pieces of a scene's Python launch: it picks the runtime's interpreter with
 * isolated-mode arguments, composes the environment entries that point the script at the runtime's
 * Qt plug-ins and programs, and ends a started process group.
 */
#include "runner/python_command.h"

#include "core/fs.h"
#include "platform/process/process.h"

namespace glyphwick::runner {

Result<PythonCommand> ResolvePythonCommand(const std::filesystem::path& runtimeDir) {
    // bin/python3 is tried before bin/python, and the first path fs::Stat accepts wins; both carry
    // "-I" ahead of the caller's arguments.
    for (const char* name : {"bin/python3", "bin/python"}) {
        auto candidate = runtimeDir / name;
        if (fs::Stat(candidate))
            return PythonCommand{candidate, {"-I"}};
    }
    return Fail("python runtime not found; expected ./runtime/bin/python3 or ./runtime/bin/python");
}

std::vector<std::string> BuildPythonEnv(const std::filesystem::path& runtimeDir, std::string_view pathTail) {
    // Every Qt path hangs off runtimeDir; with runtimeDir /rt and pathTail "/usr/bin", PATH
    // becomes /rt/Lib/site-packages/PyQt5/Qt5/bin:/usr/bin.
    const auto qt = runtimeDir / "Lib/site-packages/PyQt5/Qt5";
    // An empty tail adds no trailing separator: an empty entry would mean the working directory.
    std::string path = (qt / "bin").string();
    if (!pathTail.empty())
        path += ":" + std::string(pathTail);
    return {"MPLBACKEND=Qt5Agg", std::string("GLYPHWICK_RUN_READY_SENTINEL=") + kReadySentinel,
            "QT_QPA_PLATFORM_PLUGIN_PATH=" + (qt / "plugins/platforms").string(),
            "QT_PLUGIN_PATH=" + (qt / "plugins").string(), "PATH=" + path};
}

// A pid of zero or less returns an empty Status without signalling anything.
Status KillProcessTree(pid_t pid) {
    if (pid <= 0)
        return {};
    return process::KillGroup(pid);
}

}  // namespace glyphwick::runner
