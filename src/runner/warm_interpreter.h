#pragma once
// The warm interpreter: one Python process per runtime that has imported what nearly every scene
// imports (numpy, matplotlib with its font list, pyplot's Qt back end, PyQt5's widgets) and forks one
// fresh child per run. Each child makes a sandbox of its own from the warm one (its scene folder only,
// a private /tmp, a pid namespace of its own, no capabilities) before the scene's wrapper runs, so a
// run sees nothing of another and is confined as a cold start is.
// A background thread starts the process, restarts it when it dies, and stops it at destruction. A
// fork that fails for any reason answers an error and the caller starts cold.
// Thread-safe: forks are made one at a time under a lock; Start, Stop and the queries may come from
// any thread.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/process/process.h"

namespace glyphwick::runner {

// What a warm interpreter is for: the runtime and what the sandbox shows (named by a stamp, which
// changes when the runtime is rebuilt or the display changes), the folder all its scenes lie under,
// and how to start it.
struct WarmTarget {
    std::filesystem::path runtimeDir{};
    std::string runtimeStamp{};
    std::filesystem::path scenesRoot{};
    // The confined interpreter, without the request socket; made on the background thread (it may
    // prepare the runtime's font cache first).
    std::function<Result<process::Options>()> launch{};
};

// One run to fork: the scene folder (under the target's scenes root), the wrapper that a cold start
// passes after "-c", its arguments, and the environment a cold start's interpreter would have;
// passFd (when >= 0) becomes the script's descriptor 3, as Options::passFd does for a cold start.
struct WarmRun {
    std::filesystem::path sceneDir;
    std::string wrapper;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int passFd = -1;
};

class WarmInterpreter {
public:
    WarmInterpreter();
    // Stops the interpreter and joins the thread; runs already forked go on.
    ~WarmInterpreter();
    WarmInterpreter(const WarmInterpreter&) = delete;
    WarmInterpreter& operator=(const WarmInterpreter&) = delete;

    // Makes the interpreter stand for target: started in the background when none stands for the same
    // runtime stamp and scenes root, the old one (if any) stopped.
    void Start(WarmTarget target);
    // Stops the interpreter and starts none until the next Start.
    void Stop();

    // A run forked from the interpreter, when one is ready for this runtime stamp and the scene is
    // under its scenes root; an error otherwise (the caller then starts cold). A broken interpreter
    // is restarted.
    Result<process::Child> Fork(const std::string& runtimeStamp, const WarmRun& run);

    enum class State { Off, Starting, Ready, GaveUp };
    State CurrentState();
    // The interpreter's pid while it is ready (for the bench and tests).
    std::optional<pid_t> ReadyPid();
    // Waits until an interpreter is ready; false at the timeout or once it gave up.
    bool WaitReady(std::chrono::milliseconds timeout);

    // Starts in a row that die within kQuickDeath before it gives up until the next Start.
    static constexpr int kMaxQuickDeaths = 3;
    static constexpr std::chrono::seconds kQuickDeath{20};

private:
    void supervise(std::stop_token stop);
    // One life of the interpreter: started, ready, ended. Returns true when it became ready.
    bool life(std::stop_token stop, const WarmTarget& target);

    std::mutex mu_;
    std::condition_variable_any changed_;
    std::optional<WarmTarget> target_;  // what should stand; guarded by mu_
    unsigned generation_ = 0;            // bumped by Start and Stop, so a life ends
    bool ready_ = false;
    bool gaveUp_ = false;
    int socket_ = -1;  // our end of the request socket while ready
    pid_t pid_ = -1;
    std::stop_source lifeStop_;  // ends the current life
    std::mutex forkMu_;          // one request on the socket at a time
    std::jthread thread_;
};

// The text of the warm interpreter's program.
std::string_view WarmInterpreterScript();

}  // namespace glyphwick::runner
