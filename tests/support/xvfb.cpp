/*
 * Starts one Xvfb server per process on first use and keeps its process id and display in a static
 * Server, which stops it when statics are destroyed at exit. Later calls return the remembered
 * display, and the mutex serializes the first start.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace glyphwick::testing {

namespace {

struct Server {
    pid_t pid = -1;
    std::string display;
    // Runs at program exit: SIGTERM and then waitpid, so the server is reaped rather than left
    // running.
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

Server& server() {
    static Server s;
    return s;
}

}  // namespace

std::string EnsureXvfb() {
    static std::mutex mu;
    std::lock_guard lock(mu);
    auto& s = server();
    if (!s.display.empty())
        return s.display;
    // Pick a display number whose lock file is absent; Xvfb refuses taken ones and we try the next.
    for (int n = 90 + (::getpid() % 400); n < 1000; ++n) {
        // The search starts at 90 + pid % 400, so pid 12345 tries :435 first, which keeps parallel
        // test programs apart. A lock file means the number is taken.
        if (std::filesystem::exists(fmt::format("/tmp/.X{}-lock", n)))
            continue;
        std::string display = fmt::format(":{}", n);
        const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                              "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start Xvfb (is the xvfb package installed?)");
        // Ready when the socket appears; gone early means the number was taken.
        const auto socket = fmt::format("/tmp/.X11-unix/X{}", n);
        // Up to 200 checks 25 ms apart, about five seconds for each display number.
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            // Xvfb has already exited and is reaped here, so the loop moves on to the next number.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            if (std::filesystem::exists(socket)) {
                s.pid = pid;
                s.display = display;
                ::setenv("DISPLAY", display.c_str(), 1);
                return display;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // No socket appeared in time, so the server is killed and reaped before the next number is
        // tried.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    throw std::runtime_error("no free X display for Xvfb");
}

}  // namespace glyphwick::testing
