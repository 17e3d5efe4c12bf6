#pragma once
// A screening session: chosen scenes shown one after another as full-screen slides, each the real
// figure window of the scene's own Python process. A warm pool keeps the slide just left, the current
// scene and the next few running, their windows drawn and stacked below the current one, so that a step
// either way is immediate. The presenter moves with the page's calls or with keys in the slide (a
// remote's PageDown/PageUp among them), may cover the slides with a black or white curtain, and sees a
// small counter ("3 / 12") for a moment after each move.
//
// Thread-safety: every public operation may be called from any thread. One mutex guards the session
// and its pool; it is never held while a window is animated, a process is started, stopped or
// waited for, or a callback runs. Navigation and layout run on the service's scheduler thread only.
// Shutdown (also the destructor) ends the session, kills every process and joins every thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "env/locations.h"
#include "layout/dirs.h"
#include "runctl/run_controller.h"
#include "platform/x11/menu.h"
#include "screening/scene_process.h"
#include "screening/window_control.h"

namespace glyphwick::screening {

struct SessionState {
    bool Active = false;
    std::vector<std::string> SceneNames;
    int CurrentIndex = 0;
    std::string CurrentSceneName;
    int PoolSize = 0;
    std::string Animation;
    // Scenes that failed twice in a row before showing a window; they are not started again.
    std::vector<std::string> FailedSceneNames;
};
// The page's ScreeningSessionState; "sceneNames" is null when empty.
OrderedJson ToJson(const SessionState& state);

struct StartRequest {
    std::vector<std::string> SceneNames;
    int StartIndex = 0;
    int PoolSize = 0;
    std::string Animation;
    std::string TextColor;  // "#rrggbb", the theme's text colour for the counter
};
StartRequest StartRequestFromJson(const Json& json);
// Non-empty names without repeats; the index, pool size, animation and colour made valid.
Result<StartRequest> NormalizeStartRequest(StartRequest request);

struct StopResult {
    bool Handled = false;
    std::string Message;
};
OrderedJson ToJson(const StopResult& result);

// One scene started off screen, its window awaited and closed again.
struct RehearsalResult {
    std::string Status;  // "ready", "slow" (window after more than kSlowRehearsal) or "failed"
    long long StartMillis = 0;
    std::string Error;  // for "failed": the error's last line
};
inline constexpr std::chrono::milliseconds kSlowRehearsal{3000};
OrderedJson ToJson(const RehearsalResult& result);
// "slow" above the threshold, else "ready".
std::string RehearsalStatus(std::chrono::milliseconds startTime);

// Given by the bridge, each optional. They are called without the session's lock, from the page's
// call, the scheduler thread, a scene process's watcher or the menu thread.
struct Callbacks {
    std::function<void(const Error&)> OnError;
    std::function<void(const SessionState&)> OnStateChanged;
    std::function<void(const SessionState&)> OnStopped;
    // A right-click on a slide; runs on the menu thread, which shows one menu at a time.
    std::function<void(WindowId slide, std::stop_token stop)> OnContextMenu;
    std::function<bool()> DrawActive;
    std::function<void()> ExitDraw;
};

// Times of the session; tests may shorten them.
struct Timing {
    std::chrono::milliseconds releaseDelay{1500};    // a retired slide is minimised after this
    std::chrono::milliseconds closeDelay{120};       // and closed this much later
    std::chrono::milliseconds readyTimeout{8000};    // window found / ready test
    std::chrono::milliseconds coldStart{60000};      // a move waits this long for a slide still starting
    std::chrono::milliseconds settle{220};           // after the first frame, before a slide is shown
    std::chrono::milliseconds quickFailure{10000};   // an end this soon after the start counts as a failed start
    std::chrono::milliseconds counterTime{1500};     // the counter stays this long after a move
};

// "#rrggbb" as 0xRRGGBB; nullopt for anything else.
std::optional<std::uint32_t> ParseColour(std::string_view text);

class Service {
public:
    Service(layout::WorkspaceDirs& workspaces, env::RuntimeLocations& runtime, runner::SceneLauncher& launcher,
            runctl::RunController& runs, Callbacks callbacks, Timing timing = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    Result<SessionState> Start(StartRequest request);
    // Queues a move to the next page (or the end after the last one) and returns the state as it is.
    Result<SessionState> Next();
    // Queues a move one page back (nothing before the first) and returns the state as it is.
    Result<SessionState> Previous();
    // Queues a move to the page at index (0-based) and returns the state as it is; an index out of
    // range is an error and nothing moves.
    Result<SessionState> GoTo(int index);
    StopResult Stop();
    SessionState State();
    // Starts the scene's process minimised, waits up to readyTimeout for its window, closes it and
    // reaps the process before returning. Refused while a session or a run is active.
    Result<RehearsalResult> Rehearse(const std::string& scene);
    // The pids of the session's live scene processes, retiring ones included (for tests and figures).
    std::vector<pid_t> ProcessIds();
    // A move is queued or under way (for tests and figures).
    bool Moving();
    void Shutdown();

private:
    struct Entry {
        std::string scene;
        int index = 0;
        std::uint64_t generation = 0;
        std::shared_ptr<SceneProcess> process;  // none while the placeholder waits for its launch
        WindowId window = 0;
        bool windowReady = false;
        bool frameReady = false;
        std::chrono::steady_clock::time_point launchedAt, frameReadyAt, activatedAt;
        WindowId stackedBelow = 0;
    };
    struct Release {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    enum class Command { Move, Curtain, Counter, HideCounter, Layout, Stop };
    enum class Move { Next, Previous, First, Last, To };
    struct Queued {
        Command command;
        std::chrono::steady_clock::time_point at;
        Move move = Move::Next;
        int arg = 0;  // Move::To: the index; Curtain: the colour
    };

    SessionState stateLocked() const;
    // Ends the session under the lock: marks it stopping and hands over every pool entry.
    SessionState takePoolLocked(std::vector<Entry>& taken);
    void reportState();
    std::vector<int> desiredLocked() const;
    Status createPool();
    Status ensureEntry(int index);
    Status reconcile();
    void release(const Entry& entry, bool toBottom);
    // The scene's slide once drawn and settled; an error at the timeout or once the scene has failed.
    Result<Entry> waitReady(const std::string& scene, std::chrono::milliseconds timeout);
    void layout();
    Status navigate(int target);
    void move(Move how, int index);
    // The move under way has moved the index (or found nowhere to go): presses count again.
    void moveMade();
    void onCommand(const std::string& scene, std::uint64_t generation, SlideCommand command);
    WindowId currentWindowLocked() const;
    void toggleCurtain(std::uint32_t rgb);
    void showCounter();
    void hideCounter();
    void raiseMarks();
    // Takes the curtain and the counter under the lock, to be removed outside it.
    std::vector<WindowId> takeMarksLocked();
    static void removeMarks(const std::vector<WindowId>& marks);
    void finish();
    StopResult stop();
    void onWindowReady(const std::string& scene, std::uint64_t generation, pid_t pid);
    void onFrameReady(const std::string& scene, std::uint64_t generation);
    void onExited(const std::string& scene, std::uint64_t generation);
    Entry* findLocked(const std::string& scene, std::uint64_t generation);
    void queue(Command command, std::chrono::milliseconds delay, Move move = Move::Next, int arg = 0);
    void schedule(std::stop_token token);
    void reap(bool all);
    void endReleases();
    void installHook();
    void uninstallHook();
    // The right button on a slide opens the menu; taken off a slide once it is retired.
    void watchRightClicks(WindowId w, bool on);
    void postMenuJob(std::function<void(std::stop_token)> job);
    void runMenu(std::stop_token stop);

    layout::WorkspaceDirs& workspaces_;
    env::RuntimeLocations& runtime_;
    runner::SceneLauncher& launcher_;
    runctl::RunController& runs_;
    Callbacks callbacks_;
    Timing timing_;

    std::mutex mu_;
    bool active_ = false;
    bool stopping_ = false;
    bool navInProgress_ = false;
    bool shutDown_ = false;
    std::vector<std::string> sceneNames_;
    std::filesystem::path workspaceDir_;  // the session's scenes come from the workspace current at its start
    int currentIndex_ = 0;
    int poolSize_ = 0;
    std::string animation_;
    std::uint32_t textRgb_ = 0xffffff;
    // The marks over the slides: made on the scheduler thread, whose connection they belong to.
    WindowId curtain_ = 0, counter_ = 0;
    std::uint32_t curtainRgb_ = 0;
    std::chrono::steady_clock::time_point counterUntil_;
    std::map<std::string, Entry> pool_;
    std::set<std::uint64_t> retiring_;  // generations released at the session's request
    std::map<std::string, int> quickFailures_;
    std::set<std::string> failed_;
    std::uint64_t generation_ = 0;
    // Every process ever launched, until it has ended and nothing refers to it; destroyed (joined)
    // only off its own watcher thread.
    std::vector<std::shared_ptr<SceneProcess>> processes_;
    std::vector<Release> releases_;
    bool rehearsing_ = false;
    std::shared_ptr<SceneProcess> rehearsal_;  // killed by Shutdown

    std::set<WindowId> windows_;  // prepared slides: a right-click on one opens the menu

    // The right-click grab (on the slides only) and the thread that shows one menu at a time; both
    // joined on uninstall. Never taken while mu_ is held.
    std::mutex hookMu_;
    std::unique_ptr<x11::RightClickGrab> grab_;
    std::jthread menuThread_;
    std::mutex menuMu_;
    std::condition_variable_any menuWake_;
    std::deque<std::function<void(std::stop_token)>> menuJobs_;

    std::mutex schedMu_;
    std::condition_variable_any schedWake_;
    std::deque<Queued> queue_;
    std::uint64_t queued_ = 0;  // counts pushes, so a wait for a later command sees an earlier one arrive
    bool layoutPending_ = false, navPending_ = false, navExecuting_ = false;
    std::jthread scheduler_;
};

}  // namespace glyphwick::screening
