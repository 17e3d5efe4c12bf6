/*
 * Runs a screening session: a pool of slide processes kept around the current page, their windows
 * stacked beneath it, moves with transitions, and curtain and counter marks drawn over the slide.
 * Start normalises the request, sets the state under mu_, launches the pool and posts a layout.
 * Reports from each process's watcher thread (window ready, first frame, exit, keys) carry the
 * generation of the slide they belong to; they update the pool and post moves or layouts to the
 * Scheduler, whose single thread runs move, navigate, reconcile and the delayed retiring steps one
 * at a time. State changes happen under mu_, while launches, X window calls and callbacks run with
 * it released; Stop and Shutdown take the whole pool and kill what remains.
 */
#include "screening/session.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/finally.h"
#include "core/text.h"

namespace glyphwick::screening {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The interval for polling a run's end, a slide's window and a slide's readiness.
constexpr auto kPoll = 120ms;

}  // namespace

OrderedJson ToJson(const SessionState& state) {
    // An empty scene list is written as null rather than as an empty array.
    OrderedJson names = state.SceneNames.empty() ? OrderedJson(nullptr) : OrderedJson(state.SceneNames);
    return OrderedJson{{"active", state.Active},
                       {"sceneNames", std::move(names)},
                       {"currentIndex", state.CurrentIndex},
                       {"currentSceneName", state.CurrentSceneName},
                       {"poolSize", state.PoolSize},
                       {"animation", state.Animation},
                       {"failedSceneNames", state.FailedSceneNames}};
}

OrderedJson ToJson(const StopResult& result) {
    return OrderedJson{{"handled", result.Handled}, {"message", result.Message}};
}

// A missing field, or one of the wrong type, keeps its default; numbers go through double and are
// truncated, so 2.7 becomes 2.
StartRequest StartRequestFromJson(const Json& json) {
    StartRequest request;
    if (!json.is_object())
        return request;
    if (auto it = json.find("sceneNames"); it != json.end() && it->is_array())
        for (const auto& name : *it)
            if (name.is_string())
                request.SceneNames.push_back(name.get<std::string>());
    auto integer = [&](const char* key) {
        auto it = json.find(key);
        return it != json.end() && it->is_number() ? static_cast<int>(it->get<double>()) : 0;
    };
    request.StartIndex = integer("startIndex");
    request.PoolSize = integer("poolSize");
    if (auto it = json.find("animation"); it != json.end() && it->is_string())
        request.Animation = it->get<std::string>();
    if (auto it = json.find("textColor"); it != json.end() && it->is_string())
        request.TextColor = it->get<std::string>();
    return request;
}

// Drops empty and repeated names, keeping the first of each, so ["a","","b","a"] becomes
// ["a","b"]; fails only when no name remains. Any other bad field falls back: a start index out of
// range to 0, a pool size of zero or less to 3, an empty animation to crossfade, an unparseable
// colour to #ffffff.
Result<StartRequest> NormalizeStartRequest(StartRequest request) {
    std::vector<std::string> names;
    for (auto& name : request.SceneNames)
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    if (names.empty())
        return Fail("至少选择一个场景才能开始放映");
    request.SceneNames = std::move(names);
    if (request.StartIndex < 0 || request.StartIndex >= static_cast<int>(request.SceneNames.size()))
        request.StartIndex = 0;
    if (request.PoolSize <= 0)
        request.PoolSize = 3;
    if (request.Animation.empty())
        request.Animation = "crossfade";
    if (!ParseColour(request.TextColor))
        request.TextColor = "#ffffff";
    return request;
}

// After trimming, accepts exactly "#" and six hex digits in either case, four bits per digit:
// "#1A2b3C" gives 0x1A2B3C, while "#fff" and "1a2b3c" give nullopt.
std::optional<std::uint32_t> ParseColour(std::string_view text) {
    text = text::TrimSpace(text);
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    std::uint32_t value = 0;
    for (char ch : text.substr(1)) {
        int digit = ch >= '0' && ch <= '9' ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The menu's isSlide check takes mu_, and afterEach collects ended processes after every job on
// the sequence.
ScreeningSession::ScreeningSession(layout::WorkspaceDirs& workspaces, env::RuntimeLocations& runtime,
                                   runner::SceneLauncher& launcher, runctl::RunController& runs, Callbacks callbacks,
                                   Timing timing)
    : workspaces_(workspaces),
      runtime_(runtime),
      launcher_(launcher),
      runs_(runs),
      callbacks_(std::move(callbacks)),
      timing_(timing),
      rehearsal_(launcher, timing.readyTimeout),
      menu_(Menu::Handlers{
          .isSlide =
              [this](WindowId w) {
                  std::lock_guard lock(mu_);
                  return pool_.IsSlide(w);
              },
          .onContextMenu = callbacks_.OnContextMenu,
          .drawActive = callbacks_.DrawActive,
          .exitDraw = callbacks_.ExitDraw,
      }),
      scheduler_(Scheduler::Handlers{
          .move = [this](Move how, int index) { move(how, index); },
          .layout = [this] { layout(); },
          .afterEach = [this] { reap(false); },
      }) {}

ScreeningSession::~ScreeningSession() { Shutdown(); }

// Caller holds mu_; a current scene name is given only while active with an index inside the list.
SessionState ScreeningSession::stateLocked() const {
    SessionState s;
    s.Active = active_;
    s.SceneNames = sceneNames_;
    s.CurrentIndex = currentIndex_;
    if (active_ && currentIndex_ >= 0 && currentIndex_ < static_cast<int>(sceneNames_.size()))
        s.CurrentSceneName = sceneNames_[currentIndex_];
    s.PoolSize = poolSize_;
    s.Animation = animation_;
    s.FailedSceneNames = pool_.GivenUpScenes();
    return s;
}

SessionState ScreeningSession::State() {
    std::lock_guard lock(mu_);
    return stateLocked();
}

// Takes mu_ through State, so it must not be called with mu_ held.
void ScreeningSession::reportState() {
    if (callbacks_.OnStateChanged)
        callbacks_.OnStateChanged(State());
}

std::vector<pid_t> ScreeningSession::ProcessIds() {
    std::lock_guard lock(mu_);
    return pool_.ProcessIds();
}

bool ScreeningSession::Moving() { return scheduler_.Moving(); }

Result<SessionState> ScreeningSession::Start(StartRequest raw) {
    auto request = TRY(NormalizeStartRequest(std::move(raw)));
    if (runs_.IsRunning()) {
        // When the controller handles the stop, the run gets five seconds to end, polled every
        // kPoll; an unhandled stop goes on without waiting.
        bool handled = TRY(runs_.Stop());
        if (handled) {
            const auto deadline = Clock::now() + 5s;
            while (runs_.IsRunning() && Clock::now() < deadline)
                std::this_thread::sleep_for(kPoll);
            if (runs_.IsRunning())
                return Fail("停止当前运行超时，无法进入放映模式");
        }
    }
    (void)Stop();
    auto workspaceDir = TRY(workspaces_.CurrentDir());
    SessionState copy;
    {
        std::lock_guard lock(mu_);
        if (shutDown_)
            return Fail("放映服务已关闭");
        if (rehearsing_)
            return Fail("预演进行中，无法开始放映");
        active_ = true;
        stopping_ = false;
        sceneNames_ = request.SceneNames;
        workspaceDir_ = std::move(workspaceDir);
        currentIndex_ = request.StartIndex;
        poolSize_ = request.PoolSize;
        animation_ = request.Animation;
        textRgb_ = ParseColour(request.TextColor).value_or(0xffffff);
        pool_.Reset();
        copy = stateLocked();
    }
    menu_.Install();
    // Stop also ends the slides that were launched before the failing one.
    if (auto created = createPool(); !created) {
        (void)Stop();
        return std::unexpected(created.error());
    }
    // The first layout itself waits for the current slide to be ready.
    scheduler_.PostLayout(120ms);
    reportState();
    return copy;
}

Result<RehearsalResult> ScreeningSession::Rehearse(const std::string& scene) {
    // Rejecting ".", ".." and any slash keeps workspaceDir / scene a single entry directly under
    // the workspace.
    if (scene.empty() || scene == "." || scene == ".." || scene.find_first_of("/\\") != std::string::npos)
        return Fail(fmt::format("场景名无效: {}", scene));
    if (runs_.IsRunning())
        return Fail("正在运行，无法预演");
    auto workspaceDir = TRY(workspaces_.CurrentDir());
    auto runtimeDir = TRY(runtime_.RuntimeDir());
    {
        std::lock_guard lock(mu_);
        if (shutDown_)
            return Fail("放映服务已关闭");
        if (active_)
            return Fail("放映进行中，无法预演");
        if (rehearsing_)
            return Fail("已有预演进行中");
        // Claimed before the launch so that neither a session nor a second rehearsal starts meanwhile.
        rehearsing_ = true;
    }
    // Clears the claim however Run returns, so a later Start or rehearsal is not blocked.
    Finally release{[this] {
        std::lock_guard lock(mu_);
        rehearsing_ = false;
    }};
    return rehearsal_.Run(runtimeDir, workspaceDir / scene);
}

// The move runs later on the sequence, so the state returned still shows the page before it.
Result<SessionState> ScreeningSession::Next() {
    scheduler_.PostMove(Move::Next);
    return State();
}

Result<SessionState> ScreeningSession::Previous() {
    scheduler_.PostMove(Move::Previous);
    return State();
}

// The range check uses 0-based indices; move repeats it against the list as it is when the move
// runs.
Result<SessionState> ScreeningSession::GoTo(int index) {
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return Fail("当前没有放映会话");
        const int count = static_cast<int>(sceneNames_.size());
        if (index < 0 || index >= count)
            return Fail(fmt::format("页码 {} 超出范围：放映共 {} 页，页码从 0 到 {}", index, count, count - 1));
    }
    scheduler_.PostMove(Move::To, index);
    return State();
}

// Launches each index Pool::Desired picks around the current page, outside the lock; the first
// failed launch returns its error and skips the rest.
Status ScreeningSession::createPool() {
    std::vector<int> desired;
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return Fail("放映会话未激活");
        desired = Pool::Desired(currentIndex_, poolSize_, static_cast<int>(sceneNames_.size()));
    }
    for (int index : desired)
        TRY(ensureSlide(index));
    return {};
}

// Reserves the slot under mu_, launches outside it, then registers the process; when Reserve
// yields nothing, nothing is launched and the call still succeeds.
Status ScreeningSession::ensureSlide(int index) {
    std::string scene;
    std::uint64_t generation = 0;
    std::filesystem::path sceneDir;
    {
        // Every report of the process carries the generation of the placeholder it belongs to.
        std::lock_guard lock(mu_);
        if (!active_ || index < 0 || index >= static_cast<int>(sceneNames_.size()))
            return {};
        scene = sceneNames_[index];
        auto reserved = pool_.Reserve(scene, index);
        if (!reserved)
            return {};
        generation = *reserved;
        sceneDir = workspaceDir_ / scene;
    }
    // Undoes the reservation when no process comes of it.
    auto forget = [&] {
        std::lock_guard lock(mu_);
        pool_.Unreserve(scene, generation);
    };
    auto runtimeDir = runtime_.RuntimeDir();
    if (!runtimeDir) {
        forget();
        return std::unexpected(runtimeDir.error());
    }
    ProcessCallbacks callbacks;
    callbacks.onError = [this, scene](const runner::RunError& error) {
        if (callbacks_.OnError)
            callbacks_.OnError(Error(fmt::format("{} 放映失败: {}", scene, error.Text())));
    };
    callbacks.onExited = [this, scene, generation] { onExited(scene, generation); };
    callbacks.onWindowReady = [this, scene, generation](pid_t pid) { onWindowReady(scene, generation, pid); };
    callbacks.onFrameReady = [this, scene, generation] { onFrameReady(scene, generation); };
    callbacks.onNext = [this] { scheduler_.PostMove(Move::Next); };
    callbacks.onCommand = [this, scene, generation](SlideCommand command) { onCommand(scene, generation, command); };
    // Stopping joins every process's watcher, so it must not run on one: the sequence does it.
    callbacks.onStop = [this] { scheduler_.Post(0ms, [this] { (void)Stop(); }); };
    auto launched = SceneProcess::Launch(launcher_, *runtimeDir, sceneDir, std::move(callbacks));
    if (!launched) {
        forget();
        return std::unexpected(launched.error());
    }
    // Shared because the pool and the copies of Slide taken by layout and navigate hold the same
    // process.
    std::shared_ptr<SceneProcess> process(std::move(*launched));
    bool keep = false;
    {
        std::lock_guard lock(mu_);
        // A process the pool refuses, or one launched as the session ended, is killed at once.
        keep = pool_.Launched(scene, generation, process) && active_;
    }
    if (!keep)
        (void)process->Stop();
    return {};
}

// Runs on the process's watcher thread. Searches with a zero wait every kPoll until readyTimeout
// and returns early once the slide leaves the pool or the session ends; a found window is
// prepared, recorded, watched for the menu and laid out 140 ms later.
void ScreeningSession::onWindowReady(const std::string& scene, std::uint64_t generation, pid_t pid) {
    // Polled here rather than in one blocking search, so a stop does not wait for the time-out.
    Result<WindowId> window = Fail("window not found for process");
    const auto deadline = Clock::now() + timing_.readyTimeout;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (!pool_.Find(scene, generation) || !active_)
                return;
        }
        window = FindWindowByPid(pid, 0ms);
        if (window || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kPoll);
    }
    if (!window) {
        if (callbacks_.OnError)
            callbacks_.OnError(Error::Wrap(fmt::format("未找到 {} 的窗口", scene), window.error()));
        return;
    }
    if (auto prepared = PrepareStackedWindow(*window); !prepared) {
        if (callbacks_.OnError)
            callbacks_.OnError(Error::Wrap(fmt::format("准备 {} 放映窗口失败", scene), prepared.error()));
        return;
    }
    {
        std::lock_guard lock(mu_);
        // False when this generation is no longer in the pool; its window is then not watched.
        if (!pool_.WindowShown(scene, generation, *window))
            return;
    }
    menu_.Watch(*window);
    scheduler_.PostLayout(140ms);
    reportState();
}

void ScreeningSession::onFrameReady(const std::string& scene, std::uint64_t generation) {
    {
        std::lock_guard lock(mu_);
        auto* slide = pool_.Find(scene, generation);
        if (!slide)
            return;
        slide->frameReady = true;
        // Only the first frame sets the time, so a later report does not restart waitReady's
        // settle period.
        if (slide->frameReadyAt == Clock::time_point{})
            slide->frameReadyAt = Clock::now();
    }
    // Posted after settle, when waitReady can accept the slide.
    scheduler_.PostLayout(timing_.settle);
    reportState();
}

void ScreeningSession::onExited(const std::string& scene, std::uint64_t generation) {
    Pool::Exit exit;
    bool restart = false;
    {
        std::lock_guard lock(mu_);
        // exit.ours is false for a report from a generation the pool no longer holds, which is
        // then ignored.
        exit = pool_.Exited(scene, generation, timing_.quickFailure);
        if (!exit.ours)
            return;
        restart = active_;
    }
    menu_.Forget(exit.window);  // before a restart, whose window may come with the same id
    // Runs on the exiting process's watcher thread and starts a replacement for a slide still
    // wanted.
    if (restart)
        (void)reconcile();
    if (exit.givenUp)
        reportState();
}

// The pool compares the desired indices with what it holds and lists slides to retire and indices
// to start. Retiring comes first and is sent to the bottom of the stack; the first failed start
// returns its error, skipping the layout.
Status ScreeningSession::reconcile() {
    std::vector<Slide> toRetire;
    std::vector<int> toStart;
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return {};
        const int count = static_cast<int>(sceneNames_.size());
        pool_.Reconcile(sceneNames_, Pool::Desired(currentIndex_, poolSize_, count), toRetire, toStart);
    }
    for (const auto& slide : toRetire)
        retire(slide, true);
    for (int index : toStart)
        TRY(ensureSlide(index));
    scheduler_.PostLayout(120ms);
    return {};
}

// Marks the slide as retiring in the pool and drops it from the menu; stacking below window 0
// sends it to the bottom. A process then takes two delayed steps: minimised after releaseDelay,
// closed and killed after closeDelay more.
void ScreeningSession::retire(const Slide& slide, bool toBottom) {
    {
        std::lock_guard lock(mu_);
        pool_.Retire(slide);
    }
    menu_.Forget(slide.window);
    if (toBottom && slide.window)
        (void)StackWindowBelow(slide.window, 0);
    if (!slide.process)
        return;
    // Two delayed steps on the sequence; a stop takes the slide from the pool first and kills it at once.
    const auto generation = slide.generation;
    scheduler_.Post(timing_.releaseDelay, [this, generation] { minimiseRetired(generation); });
}

void ScreeningSession::minimiseRetired(std::uint64_t generation) {
    std::optional<Retiring> slide;
    {
        std::lock_guard lock(mu_);
        // RetiringSlide leaves the entry in place for closeRetired; TakeRetiring there removes it,
        // so the close happens once.
        slide = pool_.RetiringSlide(generation);
    }
    if (!slide)
        return;  // a stop has killed it already
    if (slide->window)
        (void)MinimizeWindow(slide->window);
    scheduler_.Post(timing_.closeDelay, [this, generation] { closeRetired(generation); });
}

void ScreeningSession::closeRetired(std::uint64_t generation) {
    std::optional<Retiring> slide;
    {
        std::lock_guard lock(mu_);
        slide = pool_.TakeRetiring(generation);
    }
    if (!slide)
        return;
    if (slide->window)
        (void)CloseWindow(slide->window);
    (void)slide->process->Stop();
}

// Ready means window and frame are both reported, a window id is known and settle has passed since
// the first frame: with settle at 300 ms and the frame at t, the slide is returned from t + 300
// ms. Fails at once when the session ends or the scene has been given up, else at the deadline;
// returns a copy of the slide.
Result<Slide> ScreeningSession::waitReady(const std::string& scene, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (!active_)
                return Fail("放映会话未激活");
            const auto* slide = pool_.Find(scene);
            if (!slide && pool_.GivenUp(scene))
                return Fail(fmt::format("场景 {} 无法放映", scene));
            if (slide && slide->windowReady && slide->frameReady && slide->window &&
                slide->frameReadyAt != Clock::time_point{} && Clock::now() - slide->frameReadyAt >= timing_.settle)
                return *slide;
        }
        if (Clock::now() >= deadline)
            return Fail(fmt::format("场景 {} 窗口准备超时", scene));
        std::this_thread::sleep_for(kPoll);
    }
}

// Runs on the sequence. Activates the current slide when it never was or has lost focus, then
// stacks the others by index, each below the previous: current C with others at 1 and 3 puts 1
// below C and 3 below 1. stackedBelow remembers each pair so unchanged ones are not restacked; a
// failed window call ends this layout early.
void ScreeningSession::layout() {
    std::string scene;
    std::vector<Slide> others;
    {
        std::lock_guard lock(mu_);
        if (!active_ || currentIndex_ < 0 || currentIndex_ >= static_cast<int>(sceneNames_.size()))
            return;
        scene = sceneNames_[currentIndex_];
        if (!pool_.Has(scene))
            return;
        others = pool_.Others(scene);
    }
    auto current = waitReady(scene, timing_.readyTimeout);
    if (!current)
        return;
    // A warm slide that mapped late may have taken the focus or the top under a window manager.
    if (current->activatedAt == Clock::time_point{} || !IsFocused(current->window)) {
        if (!ActivateWindow(current->window))
            return;
        std::lock_guard lock(mu_);
        // Written back only if the same generation is still in the pool; the copy may be stale by
        // now.
        if (auto* slide = pool_.Find(scene, current->generation)) {
            slide->activatedAt = Clock::now();
            slide->stackedBelow = 0;
        }
    }
    std::sort(others.begin(), others.end(), [](const Slide& a, const Slide& b) { return a.index < b.index; });
    WindowId anchor = current->window;
    for (const auto& other : others) {
        if (!other.window || !other.windowReady)
            continue;
        if (other.stackedBelow != anchor) {
            if (!StackWindowBelow(other.window, anchor))
                return;
            std::lock_guard lock(mu_);
            if (auto* slide = pool_.Find(other.scene, other.generation))
                slide->stackedBelow = anchor;
        }
        anchor = other.window;
    }
    // Last, so the curtain and counter stay above the restacked slides.
    raiseMarks();
}

// On the sequence only, so moves never overlap.
Status ScreeningSession::navigate(int target) {
    {
        // Checked again after ensureSlide and after the transition, since a stop can end the
        // session during either.
        std::lock_guard lock(mu_);
        if (!active_)
            return Fail("当前没有放映会话");
        if (target < 0 || target >= static_cast<int>(sceneNames_.size()))
            return {};
    }
    // Starts the target if it is outside the pool, so the wait below can cover a cold start.
    TRY(ensureSlide(target));
    std::optional<Slide> from;
    std::string targetScene, animation;
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return Fail("当前没有放映会话");
        // Without a slide for the current page, the transition starts from window 0.
        if (const auto* slide = pool_.Find(sceneNames_[currentIndex_]))
            from = *slide;
        targetScene = sceneNames_[target];
        if (!pool_.Has(targetScene))
            return Fail("目标场景尚未准备完成");
        animation = animation_;
    }
    // A slide outside the pool starts cold (seconds on a slow machine): the move waits for it.
    auto to = TRY(waitReady(targetScene, std::max(timing_.readyTimeout, timing_.coldStart)));
    // On failure currentIndex_ stays where it was, and the move stays marked as under way until
    // runMove returns.
    TRY(AnimateTransition(from ? from->window : 0, to.window, animation));
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return {};
        // The new slide counts as activated and on top; the old one is recorded as stacked below
        // it, so the next layout need not move it.
        if (auto* slide = pool_.Find(to.scene, to.generation)) {
            slide->activatedAt = Clock::now();
            slide->stackedBelow = 0;
        }
        if (from)
            if (auto* slide = pool_.Find(from->scene, from->generation))
                slide->stackedBelow = to.window;
        currentIndex_ = target;
    }
    // A call or key from now on (the page's PreviousScreeningPage, say) is the next move, not a press
    // during this one's transition.
    scheduler_.MoveMade();
    // Uses the new currentIndex_ to retire slides that fell outside the pool and start the ones
    // now wanted.
    TRY(reconcile());
    reportState();
    return {};
}

// Runs on the sequence as the Scheduler's move handler. With five pages, Next from index 4 ends
// the session through finish, Previous from 0 gives -1 and To with 9 is out of range; both of
// these only show the counter. A real move lifts the curtain first and shows the counter once the
// move succeeds.
void ScreeningSession::move(Move how, int index) {
    int target = -1, current = 0, count = 0;
    {
        std::lock_guard lock(mu_);
        if (!active_ || sceneNames_.empty())
            return;
        current = currentIndex_;
        count = static_cast<int>(sceneNames_.size());
    }
    switch (how) {
        case Move::Next:
            if (current >= count - 1)
                return finish();
            target = current + 1;
            break;
        case Move::Previous: target = current - 1; break;
        case Move::First: target = 0; break;
        case Move::Last: target = count - 1; break;
        case Move::To: target = index; break;
    }
    // Nowhere to go (before the first page, a typed page that does not exist, the page shown): the
    // counter says where the presenter is.
    if (target < 0 || target >= count || target == current) {
        scheduler_.MoveMade();  // nothing moves: the next press is not one during a transition
        return showCounter();
    }
    std::vector<WindowId> curtain;
    {
        std::lock_guard lock(mu_);
        // Taken and cleared under the lock, removed outside it.
        curtain = {std::exchange(curtain_, 0)};
    }
    removeMarks(curtain);
    if (auto moved = navigate(target); !moved) {
        if (callbacks_.OnError)
            callbacks_.OnError(moved.error());
        return;
    }
    showCounter();
}

void ScreeningSession::onCommand(const std::string& scene, std::uint64_t generation, SlideCommand command) {
    {
        std::lock_guard lock(mu_);
        if (!active_ || !pool_.Find(scene, generation))
            return;  // a slide of an earlier session, or one being retired
    }
    using K = SlideCommand::Kind;
    switch (command.kind) {
        case K::Next: return scheduler_.PostMove(Move::Next);
        case K::Previous: return scheduler_.PostMove(Move::Previous);
        case K::First: return scheduler_.PostMove(Move::First);
        case K::Last: return scheduler_.PostMove(Move::Last);
        // The typed page is 1-based: page 3 moves to index 2.
        case K::GoTo: return scheduler_.PostMove(Move::To, command.page - 1);
        // Marks are drawn on the sequence, so they never run alongside a move.
        case K::Black: return scheduler_.Post(0ms, [this] { toggleCurtain(0x000000); });
        case K::White: return scheduler_.Post(0ms, [this] { toggleCurtain(0xffffff); });
        case K::Counter: return scheduler_.Post(0ms, [this] { showCounter(); });
    }
}

// Caller holds mu_; returns 0 when the index is outside the list or the page has no slide in the
// pool.
WindowId ScreeningSession::currentWindowLocked() const {
    if (currentIndex_ < 0 || currentIndex_ >= static_cast<int>(sceneNames_.size()))
        return 0;
    const auto* slide = pool_.Find(sceneNames_[currentIndex_]);
    return slide ? slide->window : 0;
}
namespace {

// The monitor of the slide, else the whole screen.
Result<x11::Rect> markArea(x11::Connection& c, WindowId slide) {
    // Falls back to the root window's geometry when there is no slide or its monitor is not found.
    if (slide)
        if (auto monitor = x11::MonitorOf(c, slide))
            return *monitor;
    return x11::Geometry(c, c.Root());
}

}  // namespace

// Removes any curtain first; the same colour again leaves it lifted, while another colour replaces
// it, so Black then White shows white and Black then Black shows nothing.
void ScreeningSession::toggleCurtain(std::uint32_t rgb) {
    WindowId old = 0, slide = 0;
    std::uint32_t oldRgb = 0;
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return;
        old = std::exchange(curtain_, 0);
        oldRgb = curtainRgb_;
        slide = currentWindowLocked();
    }
    removeMarks({old});
    if (old && oldRgb == rgb)
        return;  // the same key again lifts it
    auto c = x11::ThisThread();
    if (!c)
        return;
    auto area = markArea(**c, slide);
    if (!area)
        return;
    auto shown = x11::ShowCurtain(**c, *area, rgb);
    if (!shown)
        return;
    {
        std::lock_guard lock(mu_);
        if (active_) {
            curtain_ = *shown;
            curtainRgb_ = rgb;
            return;
        }
    }
    // The session ended while the curtain was being drawn: it is not kept.
    removeMarks({*shown});
}

// Shows "3 / 10" for index 2 of ten pages in the text colour. Each show pushes counterUntil_
// forward and posts its own hide after counterTime.
void ScreeningSession::showCounter() {
    WindowId old = 0, slide = 0;
    std::string text;
    std::uint32_t rgb = 0;
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return;
        old = std::exchange(counter_, 0);
        slide = currentWindowLocked();
        text = fmt::format("{} / {}", currentIndex_ + 1, sceneNames_.size());
        rgb = textRgb_;
        counterUntil_ = Clock::now() + timing_.counterTime;
    }
    removeMarks({old});
    auto c = x11::ThisThread();
    if (!c)
        return;
    auto area = markArea(**c, slide);
    if (!area)
        return;
    auto shown = x11::ShowLabel(**c, *area, text, rgb);
    if (!shown)
        return;
    bool kept = false;
    {
        std::lock_guard lock(mu_);
        if (active_)
            counter_ = *shown;
        kept = active_;
    }
    if (kept)
        scheduler_.Post(timing_.counterTime, [this] { hideCounter(); });
    else
        removeMarks({*shown});
}

// With counterTime at 2 s and shows at 0 s and 1 s, the hide due at 2 s finds counterUntil_ at 3 s
// and returns; the one at 3 s removes the counter.
void ScreeningSession::hideCounter() {
    WindowId counter = 0;
    {
        std::lock_guard lock(mu_);
        if (Clock::now() < counterUntil_)
            return;  // shown again since: its own hide comes later
        counter = std::exchange(counter_, 0);
    }
    removeMarks({counter});
}

void ScreeningSession::raiseMarks() {
    std::vector<WindowId> marks;
    {
        std::lock_guard lock(mu_);
        marks = {curtain_, counter_};
    }
    auto c = x11::ThisThread();
    if (!c)
        return;
    for (WindowId w : marks)
        if (w)
            (void)x11::Raise(**c, w);
}

// Caller holds mu_; both ids are cleared so the marks are removed only by whoever took them.
std::vector<WindowId> ScreeningSession::takeMarksLocked() {
    return {std::exchange(curtain_, 0), std::exchange(counter_, 0)};
}

// Without an X connection for this thread, nothing is removed.
void ScreeningSession::removeMarks(const std::vector<WindowId>& marks) {
    auto c = x11::ThisThread();
    if (!c)
        return;
    for (WindowId w : marks)
        (void)x11::RemoveMark(**c, w);
}

// Ends the session after the last page, on the sequence: the current slide gets its exit
// animation, then every slide is retired through the delayed minimise and close instead of being
// killed at once. Does nothing when nothing is active or a stop is under way.
void ScreeningSession::finish() {
    std::optional<Slide> current;
    std::vector<Slide> taken;
    std::vector<WindowId> marks;
    SessionState copy;
    {
        std::lock_guard lock(mu_);
        if ((!active_ && pool_.Empty()) || stopping_)
            return;
        marks = takeMarksLocked();
        if (currentIndex_ >= 0 && currentIndex_ < static_cast<int>(sceneNames_.size()))
            if (const auto* slide = pool_.Find(sceneNames_[currentIndex_]))
                current = *slide;
        copy = takePoolLocked(taken);
    }
    removeMarks(marks);
    if (current && current->window)
        (void)AnimateExit(current->window);
    for (const auto& slide : taken)
        retire(slide, false);
    {
        std::lock_guard lock(mu_);
        // Cleared only after every slide is retired, so a concurrent Stop meanwhile just reports
        // that stopping is in progress.
        stopping_ = false;
    }
    menu_.Uninstall();
    if (callbacks_.OnStopped)
        callbacks_.OnStopped(copy);
    else if (callbacks_.OnStateChanged)
        callbacks_.OnStateChanged(copy);
}

// Caller holds mu_. Setting stopping_ and clearing active_ together makes a concurrent Stop or
// finish return early and makes watcher callbacks ignore this session; the returned state is
// inactive with no names.
SessionState ScreeningSession::takePoolLocked(std::vector<Slide>& taken) {
    stopping_ = true;
    taken = pool_.TakeAll();
    active_ = false;
    sceneNames_.clear();
    return stateLocked();
}

// Closes every window and kills every slide at once. Dropping taken may destroy processes and join
// their watchers, so Stop must not run on a watcher thread; a slide's own stop request is posted
// to the sequence for that reason. With no session it still kills slides left retiring.
StopResult ScreeningSession::Stop() {
    std::vector<Slide> taken;
    std::vector<WindowId> marks;
    SessionState copy;
    {
        std::unique_lock lock(mu_);
        if (!active_ && pool_.Empty()) {
            lock.unlock();
            endRetiring();
            return {false, "当前没有放映会话"};
        }
        // A finish or another Stop is under way; this call reports it as handled without waiting.
        if (stopping_)
            return {true, "正在停止放映会话"};
        copy = takePoolLocked(taken);
        marks = takeMarksLocked();
    }
    removeMarks(marks);
    for (const auto& slide : taken) {
        if (slide.window)
            (void)CloseWindow(slide.window);
        if (slide.process)
            (void)slide.process->Stop();
    }
    taken.clear();
    endRetiring();
    menu_.Uninstall();
    {
        std::lock_guard lock(mu_);
        stopping_ = false;
    }
    if (callbacks_.OnStopped)
        callbacks_.OnStopped(copy);
    else if (callbacks_.OnStateChanged)
        callbacks_.OnStateChanged(copy);
    return {true, "放映已停止"};
}

void ScreeningSession::endRetiring() {
    // Slides still being retired go at once: no interpreter outlives a stop. Their steps still due on
    // the sequence find nothing left to do.
    std::vector<Retiring> retiring;
    {
        std::lock_guard lock(mu_);
        retiring = pool_.TakeAllRetiring();
    }
    for (const auto& slide : retiring)
        (void)slide.process->Stop();
    retiring.clear();
    reap(true);
}

// The pool hands over finished processes, or every one when all is set; these are killed and
// waited for here before being dropped.
void ScreeningSession::reap(bool all) {
    std::vector<std::shared_ptr<SceneProcess>> done;
    {
        std::lock_guard lock(mu_);
        done = pool_.TakeEnded(all);
    }
    // Something else may still hold a process for a moment (a layout's copy of its slide): when all
    // must go, each is killed and reaped here, whoever destroys it last.
    if (all)
        for (const auto& p : done) {
            (void)p->Stop();
            p->WaitEnded();
        }
    // Destroying kills what still runs and joins its watcher.
    done.clear();
}

// Runs once. The first Stop ends the session, stopping the scheduler joins its thread and drops
// pending jobs, and the second Stop catches slides a watcher launched meanwhile. Like
// Scheduler::Stop, it must not be called from a job.
void ScreeningSession::Shutdown() {
    {
        std::lock_guard lock(mu_);
        if (shutDown_)
            return;
        shutDown_ = true;
    }
    (void)Stop();
    // Joins the sequence: a move under way ends (it sees the session stopped), pending jobs are dropped.
    scheduler_.Stop();
    // Whatever a watcher started while the session was ending.
    (void)Stop();
    rehearsal_.Shutdown();
    menu_.Uninstall();
    reap(true);
}

}  // namespace glyphwick::screening
