#pragma once
// The installer that swaps the program's executable once the program has exited: a POSIX sh script
// written into a private folder and started detached from the program. Free functions, thread-safe.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace glyphwick::updater {

// The script's text; every value reaches it as an argument (see InstallerArgs).
std::string_view InstallerScript();

struct InstallerArgs {
    std::filesystem::path target;      // the executable to replace
    std::filesystem::path staged;      // the verified new build beside it
    std::filesystem::path downloaded;  // deleted after a successful update
    std::string sha256;                // of the staged file, lower-case hexadecimal
    std::filesystem::path ready;       // written by the script once it has taken over
    pid_t mainPid = 0;                 // the program, awaited before the swap
    int exitPolls = 600;               // 200 ms apart
    int healthSeconds = 5;             // the new build must still run after this
    std::vector<std::string> relaunchArgs;
};

// The script's arguments after its path.
std::vector<std::string> InstallerArguments(const InstallerArgs& args);

// A fresh folder only this user can enter: tempDir/"glyphwick-update-<pid>-XXXXXX".
Result<std::filesystem::path> MakePrivateFolder(const std::filesystem::path& tempDir);

// Writes the script into folder (a new file, mode 0600) and returns its path.
Result<std::filesystem::path> WriteInstallerScript(const std::filesystem::path& folder);

// Starts /bin/sh on the script in a session of its own, with standard streams on /dev/null, default
// signal handling, and the log (appended to, opened without following a link; /dev/null when that
// fails) on descriptor 3. The caller may wait for the child but need not.
Result<pid_t> StartInstaller(const std::filesystem::path& script, const InstallerArgs& args,
                             const std::filesystem::path& log);

// Waits until the installer has written its process id into the ready file. Fails when it ends first
// or when limit passes; in both cases it has been killed and reaped.
Status WaitInstallerReady(pid_t installer, const std::filesystem::path& ready, std::chrono::milliseconds limit,
                          const std::filesystem::path& log);

}  // namespace glyphwick::updater
