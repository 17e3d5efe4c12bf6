#pragma once
// Child processes: spawn with piped output, no standard input and none of our other descriptors, each
// child leading its own process group so that killing the group ends everything it started.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace glyphwick::process {

struct Options {
    std::filesystem::path program;  // a bare name is looked up in PATH
    std::vector<std::string> args;  // after argv[0]
    std::filesystem::path workDir;  // empty: the caller's
    std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nullopt: the caller's
    bool pipeStdout = true;  // otherwise /dev/null
    bool pipeStderr = true;
};

// A program and its arguments, every other option at its default.
inline Options Command(std::filesystem::path program, std::vector<std::string> args = {}) {
    Options options;
    options.program = std::move(program);
    options.args = std::move(args);
    return options;
}

// How a process ended.
struct ExitStatus {
    int code = 0;    // exit code when signal is 0
    int signal = 0;  // terminating signal, or 0
    bool Success() const { return signal == 0 && code == 0; }
    // "exit status 3", "signal: killed".
    std::string Text() const;
};

using ChunkFn = std::function<void(std::string_view)>;

// A started child. Destroying one that was not waited for kills its group and reaps it.
class Child {
public:
    static Result<Child> Spawn(const Options& options);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    pid_t Pid() const { return pid_; }

    // Reads both pipes until both are closed (the child and everything that inherited them has let go),
    // passing each chunk on from the calling thread, one at a time.
    Status Drain(const ChunkFn& onStdout, const ChunkFn& onStderr);
    // Blocks until the child has ended without reaping it, so its pid cannot be reused yet.
    Status WaitExited();
    // Reaps the child.
    Result<ExitStatus> Wait();

private:
    Child(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
    void closePipes();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Runs a program to its end, collecting its output.
struct Output {
    ExitStatus exit;
    std::string out;
    std::string err;
};
Result<Output> RunToEnd(const Options& options);

// SIGKILL to the process group led by pid. Fails with the system's error (for example when no such
// group exists); reaping is left to whoever waits for the child.
Status KillGroup(pid_t pid);

// The caller's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnv();
// Entries in order where a later entry replaces an earlier one of the same name.
std::vector<std::string> MergeEnv(const std::vector<std::string>& entries);

}  // namespace glyphwick::process
