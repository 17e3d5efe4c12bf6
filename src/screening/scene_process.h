#pragma once
// One scene of a presentation running in a Python process of its own, under a wrapper that reports on
// standard output when the figure window is about to show, when its first frame is drawn, and when the
// presenter double-clicks (next page), presses Escape (end) or one of the session's keys.
//
// Thread-safety: Stop, Pid and Ended may be called from any thread. Callbacks come from the process's
// watcher thread; the object must not be destroyed on that thread (its destructor joins it).

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/lines.h"
#include "core/result.h"
#include "platform/process/process.h"
#include "runner/runner.h"

namespace glyphwick::screening {

inline constexpr std::string_view kWindowReadySentinel = "__GLYPHWICK_SCREENING_WINDOW_READY__";
inline constexpr std::string_view kFrameReadySentinel = "__GLYPHWICK_SCREENING_FRAME_READY__";
inline constexpr std::string_view kNextSentinel = "__GLYPHWICK_SCREENING_NEXT__";
inline constexpr std::string_view kStopSentinel = "__GLYPHWICK_SCREENING_STOP__";
// Followed by a space and a command (ParseSlideCommand): a key the presenter pressed in the slide.
inline constexpr std::string_view kKeySentinel = "__GLYPHWICK_SCREENING_KEY__";

// What a presenter's key in a slide asks of the session.
struct SlideCommand {
    enum class Kind { Next, Previous, First, Last, GoTo, Black, White, Counter };
    Kind kind = Kind::Next;
    int page = 0;  // GoTo: the 1-based page as typed
    bool operator==(const SlideCommand&) const = default;
};
// The text after the key sentinel; nullopt for anything else (a slide's output is untrusted).
std::optional<SlideCommand> ParseSlideCommand(std::string_view text);

// Each optional. After the end onExited always comes first; onError follows only for an end that was
// neither asked for by Stop nor a clean exit.
struct ProcessCallbacks {
    std::function<void(const runner::RunError&)> onError;
    std::function<void()> onExited;
    std::function<void(pid_t)> onWindowReady;
    std::function<void()> onFrameReady;
    std::function<void()> onNext;
    std::function<void()> onStop;
    std::function<void(SlideCommand)> onCommand;
};

class SceneProcess {
public:
    // Resolves the interpreter, checks the script with the safety check and starts it; returns once
    // the process runs. Nothing is started when any step fails. The slide kills itself once it reads
    // end of file on lifeline (not 3; -1 for none).
    static Result<std::unique_ptr<SceneProcess>> Launch(runner::SceneLauncher& launcher,
                                                        const std::filesystem::path& runtimeDir,
                                                        const std::filesystem::path& sceneDir,
                                                        ProcessCallbacks callbacks,
                                                        int lifeline = process::LifelineFd());
    ~SceneProcess();
    SceneProcess(const SceneProcess&) = delete;
    SceneProcess& operator=(const SceneProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Kills the process tree at the session's request; its end is then not reported as a failure.
    Status Stop();
    // The watcher has returned from its last callback: destroying the object no longer waits.
    bool Ended() const { return ended_.load(); }
    // Blocks until the watcher has reaped the process and returned from its last callback.
    void WaitEnded() const { ended_.wait(false); }

private:
    SceneProcess() = default;
    void watch(std::stop_token stop, process::Child child, bool confined);

    ProcessCallbacks callbacks_;
    pid_t pid_ = -1;
    std::mutex mu_;
    bool stopRequested_ = false;
    bool exited_ = false;  // the child has ended: its pid may no longer be signalled
    std::atomic<bool> ended_ = false;
    std::jthread watcher_;
};

// The text passed after "-c".
std::string_view ScreeningWrapperScript();

// Reports each sentinel line of standard output; lines over 1 MiB are skipped to their end so the
// pipe is always drained.
class SentinelLines {
public:
    SentinelLines(const ProcessCallbacks& callbacks, pid_t pid) : callbacks_(callbacks), pid_(pid) {}
    SentinelLines(const SentinelLines&) = delete;  // the splitter calls back into this object
    SentinelLines& operator=(const SentinelLines&) = delete;
    void Write(std::string_view chunk) { lines_.Write(chunk); }
    void Finish() { lines_.Finish(); }

private:
    void line(std::string_view text);
    const ProcessCallbacks& callbacks_;
    pid_t pid_;
    LineSplitter lines_{[this](std::string_view text) { line(text); }};
};

}  // namespace glyphwick::screening
