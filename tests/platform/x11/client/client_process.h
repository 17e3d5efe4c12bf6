#pragma once
// Starts the test client (or any program) with its standard output on a pipe, and reads its report
// lines with a guard against hangs. Kills the process when destroyed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace glyphwick::testing {

class ClientProcess {
public:
    explicit ClientProcess(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + args[0]);
    }
    ~ClientProcess() {
        Kill();
        ::close(out_);
    }
    pid_t Pid() const { return pid_; }

    // The next line, or nullopt at the end of output or after the guard time.
    std::optional<std::string> Line(std::chrono::milliseconds guard = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + guard;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The window id from the client's "mapped <id>" line.
    unsigned long WaitMapped(std::chrono::milliseconds guard = std::chrono::seconds(20)) {
        auto line = Line(guard);
        if (!line || !line->starts_with("mapped "))
            throw std::runtime_error("test client did not map: " + line.value_or("(no output)"));
        return std::stoul(line->substr(7));
    }
    // Exit status once it has ended by itself (guarded).
    std::optional<int> WaitExit(std::chrono::milliseconds guard = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(20000);
        }
        return std::nullopt;
    }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace glyphwick::testing
