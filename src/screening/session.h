#pragma once
// A screening session: chosen scenes shown one after another as full-screen slides, each the real
// figure window of the scene's own Python process. A warm pool keeps the slide just left, the current
// scene and the next few running, their windows drawn and stacked below the current one, so that a step
// either way is immediate. The presenter moves with the page's calls or with keys in the slide (a
// remote's PageDown/PageUp among them), may cover the slides with a black or white curtain, and sees a
// small counter ("3 / 12") for a moment after each move.
//
// Thread-safety: every public operation may be called from any thread. Moves, layouts, the marks over
// the slides and the retiring of slides run on the session's one sequence (Scheduler), one at a time;
// the right-click menu has a sequence of its own (Menu). One mutex guards the session's state and its
// pool; it is never held while a window is animated, a process is started, stopped or waited for, or
// a callback runs. Shutdown (also the destructor) ends the session, kills every process and joins
// every thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "env/locations.h"
#include "layout/dirs.h"
#include "runctl/run_controller.h"
#include "screening/menu.h"
#include "screening/pool.h"
#include "screening/rehearsal.h"
#include "screening/scheduler.h"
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

// Given by the bridge, each optional. They are called without the session's lock, from the page's
// call, the session's sequence, a scene process's watcher or the menu's sequence.
struct Callbacks {
    std::function<void(const Error&)> OnError;
    std::function<void(const SessionState&)> OnStateChanged;
    std::function<void(const SessionState&)> OnStopped;
    // A right-click on a slide; runs on the menu's sequence, which shows one menu at a time.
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

class ScreeningSession {
public:
    ScreeningSession(layout::WorkspaceDirs& workspaces, env::RuntimeLocations& runtime,
                     runner::SceneLauncher& launcher, runctl::RunController& runs, Callbacks callbacks,
                     Timing timing = {});
    ~ScreeningSession();
    ScreeningSession(const ScreeningSession&) = delete;
    ScreeningSession& operator=(const ScreeningSession&) = delete;

    Result<SessionState> Start(StartRequest request);
    // Queues a move to the next page (or the end after the last one) and returns the state as it is.
    Result<SessionState> Next();
    // Queues a move one page back (nothing before the first) and returns the state as it is.
    Result<SessionState> Previous();
    // Queues a move to the page at index (0-based) and returns the state as it is; an index out of
    // range is an error and nothing moves.
    Result<SessionState> GoTo(int index);
    // Ends the session at once, on the caller's thread (not queued behind a move that may wait a
    // minute for a cold slide): every slide's process is killed before it returns.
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
    SessionState stateLocked() const;
    // Ends the session under the lock: marks it stopping and hands over every slide.
    SessionState takePoolLocked(std::vector<Slide>& taken);
    void reportState();
    Status createPool();
    Status ensureSlide(int index);
    Status reconcile();
    void retire(const Slide& slide, bool toBottom);
    void minimiseRetired(std::uint64_t generation);
    void closeRetired(std::uint64_t generation);
    // The scene's slide once drawn and settled; an error at the timeout or once the scene has failed.
    Result<Slide> waitReady(const std::string& scene, std::chrono::milliseconds timeout);
    void layout();
    Status navigate(int target);
    void move(Move how, int index);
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
    void onWindowReady(const std::string& scene, std::uint64_t generation, pid_t pid);
    void onFrameReady(const std::string& scene, std::uint64_t generation);
    void onExited(const std::string& scene, std::uint64_t generation);
    void reap(bool all);
    void endRetiring();

    layout::WorkspaceDirs& workspaces_;
    env::RuntimeLocations& runtime_;
    runner::SceneLauncher& launcher_;
    runctl::RunController& runs_;
    Callbacks callbacks_;
    Timing timing_;

    // The one lock of the session: what the page's calls, the watchers of the slides' processes and
    // the sequence all read or change (whether a session runs, its pages, the pool, the marks).
    std::mutex mu_;
    bool active_ = false;
    bool stopping_ = false;
    bool shutDown_ = false;
    bool rehearsing_ = false;  // claimed under mu_ so that a session and a rehearsal exclude each other
    std::vector<std::string> sceneNames_;
    std::filesystem::path workspaceDir_;  // the session's scenes come from the workspace current at its start
    int currentIndex_ = 0;
    int poolSize_ = 0;
    std::string animation_;
    std::uint32_t textRgb_ = 0xffffff;
    // The marks over the slides: made on the sequence, whose X connection they belong to.
    WindowId curtain_ = 0, counter_ = 0;
    std::uint32_t curtainRgb_ = 0;
    std::chrono::steady_clock::time_point counterUntil_;
    Pool pool_;

    Rehearsal rehearsal_;
    Menu menu_;
    // Last: stopped and joined first, while everything its jobs touch is still there.
    Scheduler scheduler_;
};

}  // namespace glyphwick::screening
