#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

extern char** environ;

namespace glyphwick::process {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Every descriptor we create is close-on-exec; the spawn's dup2 clears the flag only on 1 and 2.
Result<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Fail(Error::FromErrno("pipe", "", errno));
    return Pipe{fds[0], fds[1]};
}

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

std::string_view envName(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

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
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    for (auto [fd, target] : {std::pair{out.write, 1}, std::pair{err.write, 2}}) {
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(&setup.actions, fd, target);
        else
            posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    }
    // Libraries (the loopback server's sockets among them) open descriptors without close-on-exec; a
    // child must not keep them, or a connection or the port outlives us in a figure window.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!options.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workDir.c_str());

    // Own process group; signal mask and dispositions reset so the child does not inherit ours.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);

    const std::string program = options.program.string();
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
    closeFd(out.write);
    closeFd(err.write);
    if (rc != 0) {
        cleanup();
        return Fail(Error::FromErrno("fork/exec", program, rc));
    }
    return Child(pid, out.read, err.read);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), out_(other.out_), err_(other.err_) {
    other.pid_ = -1;
    other.out_ = -1;
    other.err_ = -1;
}

Child::~Child() {
    closePipes();
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void Child::closePipes() {
    closeFd(out_);
    closeFd(err_);
}

Status Child::Drain(const ChunkFn& onStdout, const ChunkFn& onStderr) {
    char buf[65536];
    while (out_ >= 0 || err_ >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        for (int fd : {out_, err_})
            if (fd >= 0)
                fds[n++] = pollfd{fd, POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            closePipes();
            return Fail(Error::FromErrno("poll", "", e));
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            int& fd = fds[i].fd == out_ ? out_ : err_;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                closeFd(fd);
                continue;
            }
            const ChunkFn& sink = &fd == &out_ ? onStdout : onStderr;
            if (sink)
                sink(std::string_view(buf, static_cast<std::size_t>(got)));
        }
    }
    return {};
}

Status Child::WaitExited() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR)
            return Fail(Error::FromErrno("wait", std::to_string(pid_), errno));
    }
    return {};
}

Result<ExitStatus> Child::Wait() {
    int status = 0;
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
    auto child = TRY(Child::Spawn(options));
    Output result;
    TRY(child.Drain([&](std::string_view c) { result.out.append(c); },
                    [&](std::string_view c) { result.err.append(c); }));
    result.exit = TRY(child.Wait());
    return result;
}

Status KillGroup(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0)
        return Fail(Error::FromErrno("kill process group", std::to_string(pid), errno));
    return {};
}

std::vector<std::string> CurrentEnv() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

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
