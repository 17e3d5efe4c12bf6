/*
 * Prepares and launches the update installer. MakePrivateFolder creates a private folder with
 * mkdtemp, WriteInstallerScript writes the script there as a new file, and StartInstaller spawns
 * /bin/sh on it with the positional arguments InstallerArguments builds. WaitInstallerReady then
 * polls the ready file until it holds the child's process id. When the child ends early or the
 * limit passes, it kills the child's whole session. The caller runs these four steps in that
 * order.
 */
#include "updater/installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"

extern char** environ;

namespace glyphwick::updater {
namespace {

namespace stdfs = std::filesystem;

// The log lies in the shared temporary folder: a link or somebody else's file planted there is never
// written through.
int openLog(const stdfs::path& log) {
    // O_NOFOLLOW makes the open fail on a symbolic link. Without O_EXCL an existing file is
    // appended to, and only a newly created one gets mode 0600.
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        return fd;
    if (fd >= 0)
        ::close(fd);
    // Descriptor 3 must still exist in the child, so a refused log falls back to /dev/null; -1
    // comes back only when that open fails too.
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

struct SpawnAttr {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttr() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttr() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

// The order is the script's $1 to $8. The "--" after them lets relaunch arguments begin with
// anything, and the script drops it. Numbers go as decimal text, so mainPid 4321 becomes "4321".
std::vector<std::string> InstallerArguments(const InstallerArgs& args) {
    std::vector<std::string> out = {
        args.target.string(), args.staged.string(), args.downloaded.string(), args.sha256, args.ready.string(),
        std::to_string(args.mainPid), std::to_string(args.exitPolls), std::to_string(args.healthSeconds), "--",
    };
    out.insert(out.end(), args.relaunchArgs.begin(), args.relaunchArgs.end());
    return out;
}

Result<stdfs::path> MakePrivateFolder(const stdfs::path& tempDir) {
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700, so on success
    // pattern holds the real name.
    std::string pattern = (tempDir / fmt::format("glyphwick-update-{}-XXXXXX", getpid())).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return Fail(Error::FromErrno("mkdtemp", pattern, errno));
    return stdfs::path(pattern);
}

Result<stdfs::path> WriteInstallerScript(const stdfs::path& folder) {
    auto script = folder / "install.sh";
    fs::UniqueFd fd(::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return Fail(Error::FromErrno("open", script.string(), errno));
    TRY(fs::WriteAll(fd.get(), InstallerScript(), script));
    if (::close(fd.release()) != 0)
        return Fail(Error::FromErrno("close", script.string(), errno));
    return script;
}

Result<pid_t> StartInstaller(const stdfs::path& script, const InstallerArgs& args, const stdfs::path& log) {
    fs::UniqueFd logFd(openLog(log));
    if (logFd.get() < 0)
        return Fail(Error::FromErrno("open", "/dev/null", errno));
    // With "sh" as argv[0] and the script path next, the script's $0 is its own path, which it
    // uses to find its folder and to delete itself.
    std::vector<std::string> argv = {"sh", script.string()};
    auto rest = InstallerArguments(args);
    argv.insert(argv.end(), rest.begin(), rest.end());
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);

    SpawnAttr spawn;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The installer must outlive the program: its own session, no inherited blocked or ignored signal.
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &all);
    // A server started again prints its address where this one did: the installer and the new build
    // keep this process's standard output. A window has nobody reading it.
    const bool serve = std::ranges::find(args.relaunchArgs, "--serve") != args.relaunchArgs.end();
    // Descriptors 0 and 2 always go to /dev/null; 1 does too unless relaunchArgs holds "--serve".
    for (int std = 0; std <= 2; ++std) {
        if (std == 1 && serve)
            continue;
        posix_spawn_file_actions_addopen(&spawn.actions, std, "/dev/null", std == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&spawn.actions, logFd.get(), 3);
    // Every other descriptor from 4 up is closed in the child, so nothing else this process holds
    // reaches the installer; the log is kept only as 3.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 4);
    pid_t pid = 0;
    if (int err = posix_spawn(&pid, "/bin/sh", &spawn.actions, &spawn.attr, raw.data(), environ); err != 0)
        return Fail(Error::FromErrno("start", "/bin/sh", err));
    return pid;
}

Status WaitInstallerReady(pid_t installer, const stdfs::path& ready, std::chrono::milliseconds limit,
                          const stdfs::path& log) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string expected = std::to_string(installer);
    for (;;) {
        // Only content equal to the child's id once trimmed counts, so a missing or empty file, or
        // one holding another id, keeps the loop waiting.
        if (auto content = fs::ReadFileIfExists(ready); content && *content &&
                                                         text::TrimSpace(**content) == expected)
            return {};
        int status = 0;
        if (::waitpid(installer, &status, WNOHANG) == installer)
            return Fail(fmt::format("更新安装器提前退出，应用保持运行（详见 {}）", log.string()));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-installer, SIGKILL);  // its session is its process group
            ::waitpid(installer, &status, 0);
            return Fail("更新安装器启动超时，应用保持运行");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace glyphwick::updater
