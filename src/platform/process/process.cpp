/*
 * Starts programs with posix_spawn and follows them until they end. Spawn connects standard output
 * and error to pipes whose read ends are non-blocking, connects standard input and any unpiped
 * stream to /dev/null, and makes the child lead a process group of its own. Drain then polls the
 * pipes, the child's pidfd and an eventfd that a stop request writes to, and passes each chunk to
 * the caller's callbacks; KillGroup and Wait follow, in the order RunToEnd uses. An adopted child
 * cannot be reaped here, so its end is seen through the pidfd and its exit status is read from a
 * status pipe.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"

extern char** environ;

namespace glyphwick::process {

namespace {

// An end is -1 when no pipe was made; Spawn's cleanup and its dup2 loop rely on this.
struct Pipe {
    int read = -1;
    int write = -1;
};

// Takes the descriptor by reference and sets it to -1, so a second call, or a call on an unused
// -1, does nothing.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Every descriptor we create is close-on-exec; the spawn's dup2 clears the flag only on 1 and 2.
Result<Pipe> makePipe() {
    int fds[2];
    // pipe2 sets close-on-exec at creation, so a spawn on another thread cannot inherit the pipe
    // in between.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Fail(Error::FromErrno("pipe", "", errno));
    return Pipe{fds[0], fds[1]};
}

// Init and destroy are paired in the constructor and destructor, so every return from Spawn
// releases the actions and attributes.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Our read ends never block, so what a finished child left behind can be read without waiting for the
// pipes' other holders; the child's write ends stay blocking, as programs expect.
Status setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail(Error::FromErrno("fcntl", "", errno));
    return {};
}

// What one Drain may still read after the child ended: the pipe's capacity many times over, but not
// without limit when a grandchild keeps writing.
constexpr int kLeftoverReads = 64;

// The text before the first '='; an entry without '=' is its own name.
std::string_view envName(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

// A signal of 0 means a normal exit. For a signal, the system's description has its first letter
// lowered; when none is known, signal 99 gives "signal: signal 99".
std::string ExitStatus::Text() const {
    if (signal == 0)
        return fmt::format("exit status {}", code);
    const char* description = ::sigdescr_np(signal);
    std::string text = description ? description : fmt::format("signal {}", signal);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "signal: " + text;
}

Result<Child> Child::Spawn(const Options& options) {
    Pipe out, err;
    // Closes all four ends; unused ones are -1 and are skipped. Every failure after a pipe exists
    // goes through here.
    auto cleanup = [&] {
        closeFd(out.read), closeFd(out.write), closeFd(err.read), closeFd(err.write);
    };
    if (options.pipeStdout) {
        auto p = makePipe();
        if (!p)
            return Fail(p.error());
        out = *p;
    }
    if (options.pipeStderr) {
        auto p = makePipe();
        if (!p) {
            cleanup();
            return Fail(p.error());
        }
        err = *p;
    }

    SpawnSetup setup;
    // Standard input always reads end of file at once.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // A requested pipe's write end becomes descriptor 1 or 2; an unpiped stream goes to /dev/null,
    // so the child never writes to ours.
    for (auto [fd, target] : {std::pair{out.write, 1}, std::pair{err.write, 2}}) {
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(&setup.actions, fd, target);
        else
            posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    }
    // Libraries (the loopback server's sockets among them) open descriptors without close-on-exec; a
    // child must not keep them, or a connection or the port outlives us in a figure window.
    if (options.passFd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, options.passFd, 3);
    // File actions run in order, so descriptors 1, 2 and 3 already hold their new targets when
    // everything above them is closed.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, options.passFd >= 0 ? 4 : 3);
    if (!options.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workDir.c_str());

    // Own process group; signal mask and dispositions reset so the child does not inherit ours.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A group id of 0 makes the child lead a new group whose id is its own pid, and kill(-pid)
    // relies on that; SETSID also makes it the leader of a new group.
    const short group = options.newSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&setup.attr, group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);

    const std::string program = options.program.string();
    // The entries point into program and options.args, which stay alive until the spawn call
    // returns; the null entry ends the array.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : options.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** envArg = environ;
    if (options.env) {
        for (const auto& e : *options.env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        envArg = envp.data();
    }

    pid_t pid = -1;
    const bool search = program.find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envArg)
                    : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envArg);
    // The parent closes its copies at once, so end of file reaches the read ends when the child,
    // and anything it started, have closed theirs.
    closeFd(out.write);
    closeFd(err.write);
    if (rc != 0) {
        cleanup();
        // posix_spawn returns the error number itself instead of setting errno, so rc is passed on
        // as the code.
        return Fail(Error::FromErrno("fork/exec", program, rc));
    }
    // The child is not reaped yet, so the pid still names it. Without pidfds (kernels before 5.3) Drain
    // falls back to waiting for the pipes to close.
    // (glibc 2.36 declares pidfd_open without C linkage, so the system call is made directly.)
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    Child child(pid, pidfd, out.read, err.read);
    for (int fd : {out.read, err.read})
        if (fd >= 0)
            TRY(setNonBlocking(fd));
    return child;
}

// Failures to set non-blocking mode are ignored, so adoption itself never fails.
Child Child::Adopt(pid_t pid, int pidfd, int out, int err, int status) {
    for (int fd : {out, err})
        if (fd >= 0)
            (void)setNonBlocking(fd);
    return Child(pid, pidfd, out, err, status);
}

// The source is left with every member at -1, so its destructor neither closes nor kills anything.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(std::exchange(other.status_, -1)) {}

// After Wait, pid_ is -1 and only descriptors are closed. Our own running child has its group
// killed and is reaped, with waitpid retried on EINTR; an adopted one is signalled through the
// pidfd and by group but left for its parent to reap.
Child::~Child() {
    closePipes();
    if (pid_ > 0 && status_ >= 0) {
        // Not ours to reap: the pidfd names it even if the pid was reused.
        (void)::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        (void)::kill(-pid_, SIGKILL);
    } else if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(pidfd_);
    closeFd(status_);
}

// Parses the first "Pid:" line of the pidfd's entry under /proc/self/fdinfo; a missing line, or a
// value that is not a whole positive number, fails.
Result<pid_t> PidOfPidfd(int pidfd) {
    auto info = fs::ReadFile(fmt::format("/proc/self/fdinfo/{}", pidfd));
    if (!info)
        return Fail(info.error());
    for (std::string_view rest = *info; !rest.empty();) {
        auto newline = rest.find('\n');
        auto line = rest.substr(0, newline);
        // A last line without a trailing newline is still examined; rest then becomes empty and
        // the loop ends.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.starts_with("Pid:")) {
            pid_t pid = 0;
            auto value = text::TrimSpace(line.substr(4));
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), pid);
            if (ec == std::errc() && end == value.data() + value.size() && pid > 0)
                return pid;
            break;
        }
    }
    return Fail(fmt::format("pidfd {} names no running process", pidfd));
}

void Child::closePipes() {
    closeFd(out_);
    closeFd(err_);
}

Result<DrainEnd> Child::Drain(const ChunkFn& onStdout, const ChunkFn& onStderr, std::stop_token stop,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
    int wake = -1;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stop.stop_possible()) {
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return Fail(Error::FromErrno("eventfd", "", errno));
        onStop.emplace(stop, std::function<void()>([wake] { (void)::eventfd_write(wake, 1); }));
    }
    struct CloseWake {
        int& fd;
        ~CloseWake() { closeFd(fd); }
    } closeWake{wake};
    // The callback may run inside emplace when a stop was already requested; it then wrote to wake.

    char buf[65536];
    // Ends by itself only when both pipes are closed and there is no pidfd; with a pidfd it
    // returns once the child has ended.
    while (out_ >= 0 || err_ >= 0 || pidfd_ >= 0) {
        pollfd fds[4];
        nfds_t n = 0;
        for (int fd : {out_, err_, pidfd_, wake})
            if (fd >= 0)
                fds[n++] = pollfd{fd, POLLIN, 0};
        // -1 waits without limit. Otherwise the time left is rounded up to whole milliseconds and
        // clamped: 1.2 ms left becomes 2, and a deadline already past becomes 0, so poll returns
        // at once.
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
        }
        int rc = ::poll(fds, n, timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return Fail(Error::FromErrno("poll", "", errno));
        }
        // Nothing became ready in time; the pipes and the child are left as they are.
        if (rc == 0)
            return DrainEnd::TimedOut;
        bool ended = false;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            // Output ready earlier in this round has already been passed on; the stop still
            // returns at once.
            if (fds[i].fd == wake)
                return DrainEnd::Stopped;
            // Remaining ready pipes in this round are still read before the leftovers.
            if (fds[i].fd == pidfd_) {
                ended = true;
                continue;
            }
            // Any other ready descriptor is one of the pipes; matching by value selects the
            // member, so closeFd below sets that member to -1.
            int& fd = fds[i].fd == out_ ? out_ : err_;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // End of file, or a read error, closes that pipe; POLLHUP also arrives here because
            // revents is nonzero.
            if (got <= 0) {
                closeFd(fd);
                continue;
            }
            // Chosen by address, since fd refers to out_ or err_.
            const ChunkFn& sink = &fd == &out_ ? onStdout : onStderr;
            if (sink)
                sink(std::string_view(buf, static_cast<std::size_t>(got)));
        }
        if (ended) {
            readLeftovers(onStdout, onStderr);
            return DrainEnd::Ended;
        }
    }
    return DrainEnd::Ended;
}

// Reads at most kLeftoverReads times 64 KiB, 4 MiB, per pipe, with interrupted reads counted,
// stopping early when the pipe is empty for now or at end of file. Both pipes are closed
// afterwards either way, so later output is not read.
void Child::readLeftovers(const ChunkFn& onStdout, const ChunkFn& onStderr) {
    char buf[65536];
    for (int* fd : {&out_, &err_}) {
        for (int reads = 0; *fd >= 0 && reads < kLeftoverReads; ++reads) {
            ssize_t got = ::read(*fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                break;
            if (got <= 0) {
                closeFd(*fd);
                break;
            }
            const ChunkFn& sink = fd == &out_ ? onStdout : onStderr;
            if (sink)
                sink(std::string_view(buf, static_cast<std::size_t>(got)));
        }
    }
    closePipes();
}

// An adopted child whose pidfd is already readable has ended and gets nothing; in every other case
// the whole group gets SIGKILL.
Status Child::KillGroup() {
    if (status_ >= 0) {
        pollfd ended{pidfd_, POLLIN, 0};
        if (::poll(&ended, 1, 0) > 0)
            return {};
    }
    return process::KillGroup(pid_);
}

// An adopted child is awaited through its pidfd; our own through waitid with WNOWAIT, which leaves
// it unreaped, so its pid and group id stay taken.
Status Child::WaitExited() {
    if (status_ >= 0) {
        pollfd ended{pidfd_, POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0)
            if (errno != EINTR)
                return Fail(Error::FromErrno("wait", std::to_string(pid_), errno));
        return {};
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR)
            return Fail(Error::FromErrno("wait", std::to_string(pid_), errno));
    }
    return {};
}

Result<ExitStatus> Child::readStatus() {
    TRY(WaitExited());
    std::string text;
    char buf[64];
    // Written before the process ended, so it is all there now; a process killed first wrote nothing.
    (void)setNonBlocking(status_);
    // Stops at end of file, on any other read error, EAGAIN included now that the descriptor is
    // non-blocking, or once 64 bytes or more have arrived.
    for (ssize_t got; (got = ::read(status_, buf, sizeof buf)) != 0 && text.size() < 64;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buf, static_cast<std::size_t>(got));
    }
    closeFd(status_);
    // Marks the child as finished, so the destructor neither kills nor reaps it.
    pid_ = -1;
    int value = 0;
    std::string_view number = text;
    const bool signalled = number.starts_with("signal ");
    // Strips "signal " or "exit "; text with neither loses all of itself. "exit 3" gives code 3
    // and "signal 15" gives signal 15, while "" or "exit status 3" end up reported as SIGKILL.
    number.remove_prefix(signalled ? 7 : number.starts_with("exit ") ? 5 : number.size());
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size())
        return ExitStatus{.code = -1, .signal = SIGKILL};  // killed before it could tell
    if (signalled)
        return ExitStatus{.code = -1, .signal = value};
    return ExitStatus{.code = value, .signal = 0};
}

Result<ExitStatus> Child::Wait() {
    if (status_ >= 0)
        return readStatus();
    int status = 0;
    // waitpid is retried on EINTR; pid_ becomes -1 only after the child has been reaped.
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            return Fail(Error::FromErrno("wait", std::to_string(pid_), errno));
    }
    pid_ = -1;
    if (WIFSIGNALED(status))
        return ExitStatus{.code = -1, .signal = WTERMSIG(status)};
    return ExitStatus{.code = WEXITSTATUS(status), .signal = 0};
}

Result<Output> RunToEnd(const Options& options) {
    // Taken before spawning, so spawn time counts against the timeout.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.timeout)
        deadline = std::chrono::steady_clock::now() + *options.timeout;
    auto child = TRY(Child::Spawn(options));
    Output result;
    auto end = TRY(child.Drain([&](std::string_view c) { result.out.append(c); },
                               [&](std::string_view c) { result.err.append(c); }, {}, deadline));
    result.timedOut = end == DrainEnd::TimedOut;
    // The leader has ended (or is about to be killed) but is not reaped, so its group id is still ours.
    (void)KillGroup(child.Pid());
    result.exit = TRY(child.Wait());
    return result;
}

Status KillGroup(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0)
        return Fail(Error::FromErrno("kill process group", std::to_string(pid), errno));
    return {};
}

// Made once by a static initialiser, which C++ runs once even with several threads; every call
// returns the same value, -1 included.
int LifelineFd() {
    static const int readEnd = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        // Kept away from 3, which a spawn's dup2 onto itself would leave close-on-exec; the write end
        // is never used, only held.
        int moved = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
        ::close(fds[0]);
        return moved;
    }();
    return readEnd;
}

std::vector<std::string> CurrentEnv() {
    std::vector<std::string> entries;
    // environ may be null; the entries are copied, so later changes to the environment do not
    // alter them.
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

// Walks backwards, keeping the first entry met for each name, which is the last one in entries,
// then reverses: {"A=1", "B=2", "A=3"} becomes {"B=2", "A=3"}. The views in seen point into
// entries, which outlives the set.
std::vector<std::string> MergeEnv(const std::vector<std::string>& entries) {
    std::vector<std::string> merged;
    std::unordered_set<std::string_view> seen;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (seen.insert(envName(*it)).second)
            merged.push_back(*it);
    std::reverse(merged.begin(), merged.end());
    return merged;
}

}  // namespace glyphwick::process
