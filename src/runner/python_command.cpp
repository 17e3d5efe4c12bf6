#include "runner/python_command.h"

#include <cstdlib>

#include "core/fs.h"
#include "platform/process/process.h"

namespace glyphwick::runner {

Result<PythonCommand> ResolvePythonCommand(const std::filesystem::path& runtimeDir) {
    for (const char* name : {"bin/python3", "bin/python"}) {
        auto candidate = runtimeDir / name;
        if (fs::Stat(candidate))
            return PythonCommand{candidate, {}};
    }
    return Fail("python runtime not found; expected ./runtime/bin/python3 or ./runtime/bin/python");
}

std::vector<std::string> BuildPythonEnv(const std::filesystem::path& runtimeDir) {
    const auto qt = runtimeDir / "Lib/site-packages/PyQt5/Qt5";
    const char* inherited = std::getenv("PATH");
    // An empty PATH stays without a trailing separator: an empty entry would mean the working directory.
    std::string path = (qt / "bin").string();
    if (inherited && *inherited)
        path += std::string(":") + inherited;
    auto env = process::CurrentEnv();
    env.push_back("MPLBACKEND=Qt5Agg");
    env.push_back(std::string("GLYPHWICK_RUN_READY_SENTINEL=") + kReadySentinel);
    env.push_back("QT_QPA_PLATFORM_PLUGIN_PATH=" + (qt / "plugins/platforms").string());
    env.push_back("QT_PLUGIN_PATH=" + (qt / "plugins").string());
    env.push_back("PATH=" + path);
    return env;
}

Status KillProcessTree(pid_t pid) {
    if (pid <= 0)
        return {};
    return process::KillGroup(pid);
}

}  // namespace glyphwick::runner
