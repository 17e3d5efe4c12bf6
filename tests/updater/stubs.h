#pragma once
// Stub programs for the installer's tests: shell scripts that record each start in a marker file given
// as their first argument and then live (or die at once), and the processes they leave behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_mode.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {

// "#!/bin/sh" that appends "<tag> <pid>" to the marker named by its first argument, then sleeps for
// lifeSeconds (0: exits at once with code 3).
inline std::string StubProgram(const std::string& tag, int lifeSeconds) {
    std::string body = "#!/bin/sh\nprintf '%s %s\\n' '" + tag + "' \"$$\" >>\"$1\"\n";
    body += lifeSeconds > 0 ? "exec sleep " + std::to_string(lifeSeconds) + "\n" : "exit 3\n";
    return body;
}

inline void WriteExecutable(const std::filesystem::path& path, const std::string& content, mode_t mode = 0755) {
    WriteFile(path, content);
    std::filesystem::permissions(path, std::filesystem::perms(mode));
}

// Waits until check() holds; false after limit (a bound on a hang, not a timing assertion).
template <typename Check>
bool WaitUntil(Check check, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The pids recorded in a marker file, killed at the end of a test.
inline std::vector<pid_t> MarkedPids(const std::filesystem::path& marker) {
    std::vector<pid_t> pids;
    if (!std::filesystem::exists(marker))
        return pids;
    std::string content = ReadFile(marker);
    std::size_t pos = 0;
    while ((pos = content.find(' ', pos)) != std::string::npos) {
        pids.push_back(static_cast<pid_t>(std::stol(content.substr(pos + 1))));
        pos = content.find('\n', pos);
    }
    return pids;
}

inline void KillMarked(const std::filesystem::path& marker) {
    for (pid_t pid : MarkedPids(marker))
        ::kill(pid, SIGKILL);
}

}  // namespace glyphwick::testing
