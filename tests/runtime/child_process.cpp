/*
 * Starts a program with posix_spawnp, with standard input from /dev/null and standard output and
 * error both written into one pipe. It reads that pipe to end of file, then reaps the child and
 * reports its exit code. The child's environment is this process's environ with the EnvChanges
 * applied.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace glyphwick::testing {

namespace {

// Entries match on the text before the first '='. For example, "HOME=/x" with {HOME: "/y"} becomes
// "HOME=/y", and with {HOME: nullopt} it is dropped.
std::vector<std::string> mergedEnvironment(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!changes.contains(entry.substr(0, entry.find('='))))
            out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : changes)
        if (value)
            out.push_back(name + "=" + *value);
    return out;
}

// The pointers stay valid only while strings lives unchanged. The trailing nullptr ends the list
// as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const EnvChanges& env,
                     const std::filesystem::path& cwd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    // The copy gives pointers() mutable strings to point into.
    auto args = argv;
    auto envStrings = mergedEnvironment(env);
    auto argp = pointers(args);
    auto envp = pointers(envStrings);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
    }

    ChildResult result;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal leaves exitCode at -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace glyphwick::testing
