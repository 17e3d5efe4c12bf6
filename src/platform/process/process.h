#pragma once
// Child processes: spawn with piped output, no standard input and none of our other descriptors, each
// child leading its own process group so that killing the group ends everything it started.
// Thread-safety: the free functions are safe from any thread; one Child is used by one thread at a time
// (Drain's stop token may be signalled from any thread).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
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
    // A session of its own (still leading its process group): no controlling terminal to reach.
    bool newSession = false;
    // Given to the child as descriptor 3 (a socket to talk to it over); -1: none.
    int passFd = -1;
    // RunToEnd only: past this the group is killed and the run reported as timed out.
    std::optional<std::chrono::milliseconds> timeout;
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

// Why Drain returned.
enum class DrainEnd {
    Ended,     // the child ended (what it left in the pipes has been read)
    Stopped,   // the stop token was signalled
    TimedOut,  // the deadline passed
};

// A started child. Destroying one that was not waited for kills its group and reaps it.
class Child {
public:
    static Result<Child> Spawn(const Options& options);
    // A process that another process started and handed over: pid as this process sees it, a pidfd
    // (readable once it has ended), its output pipes, and a pipe on which it writes "exit N" or
    // "signal N" before it ends (its parent reaps it; we cannot).
    static Child Adopt(pid_t pid, int pidfd, int out, int err, int status);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    pid_t Pid() const { return pid_; }

    // Passes each chunk of both pipes on from the calling thread, one at a time, until the child itself
    // has ended; then reads what is left in the pipes without waiting for other holders of them (a
    // grandchild in a session of its own may keep them open for ever). Returns early on a stop request
    // or at the deadline; the child is then still running.
    Result<DrainEnd> Drain(const ChunkFn& onStdout, const ChunkFn& onStderr, std::stop_token stop = {},
                           std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // SIGKILL to the child's process group, as KillGroup. An adopted child that has ended is left
    // alone: its pid may already be reaped and reused, and its sandbox ended everything it started.
    Status KillGroup();
    // Blocks until the child has ended without reaping it, so its pid cannot be reused yet.
    Status WaitExited();
    // Reaps the child.
    Result<ExitStatus> Wait();

private:
    Child(pid_t pid, int pidfd, int out, int err, int status = -1)
        : pid_(pid), pidfd_(pidfd), out_(out), err_(err), status_(status) {}
    void closePipes();
    Result<ExitStatus> readStatus();
    void readLeftovers(const ChunkFn& onStdout, const ChunkFn& onStderr);

    pid_t pid_ = -1;
    int pidfd_ = -1;  // readable once the child has ended; -1 where the kernel has no pidfd
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;  // an adopted child's status pipe; -1 for our own children
};

// The pid that a pidfd names, as this process sees it.
Result<pid_t> PidOfPidfd(int pidfd);

// Runs a program to its end, collecting its output. When the child ends, whatever it left running in
// its process group is killed. Past options.timeout the whole group is killed: timedOut is set and exit
// holds the kill.
struct Output {
    ExitStatus exit;
    std::string out;
    std::string err;
    bool timedOut = false;
};
Result<Output> RunToEnd(const Options& options);

// SIGKILL to the process group led by pid. Fails with the system's error (for example when no such
// group exists); reaping is left to whoever waits for the child.
Status KillGroup(pid_t pid);

// The caller's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnv();

// The read end of a pipe whose write end only this program holds (both close-on-exec): a child given
// it (Options::passFd) sees end of file once the program has ended, however it ended, SIGKILL
// included. Made on first use, never closed. -1 when no pipe could be made.
int LifelineFd();
// Entries in order where a later entry replaces an earlier one of the same name.
std::vector<std::string> MergeEnv(const std::vector<std::string>& entries);

}  // namespace glyphwick::process
