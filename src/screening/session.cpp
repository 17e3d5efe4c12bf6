#include "screening/session.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::screening {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPoll = 120ms;

// Clears a flag on every way out of a scope.
template <typename F>
struct Finally {
    F f;
    ~Finally() { f(); }
};
template <typename F>
Finally(F) -> Finally<F>;

}  // namespace

OrderedJson ToJson(const SessionState& state) {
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

OrderedJson ToJson(const RehearsalResult& result) {
    return OrderedJson{{"status", result.Status}, {"startMillis", result.StartMillis}, {"error", result.Error}};
}

std::string RehearsalStatus(std::chrono::milliseconds startTime) {
    return startTime > kSlowRehearsal ? "slow" : "ready";
}

namespace {

// The line a teacher needs, e.g. "ZeroDivisionError: division by zero".
std::string Summary(const runner::RunError& error) {
    const std::string text = error.Text();
    std::string_view rest = text::TrimSpace(text);
    if (auto newline = rest.rfind('\n'); newline != std::string_view::npos)
        rest.remove_prefix(newline + 1);
    return std::string(text::TrimSpace(rest));
}

}  // namespace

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

Service::Service(layout::WorkspaceDirs& workspaces, env::RuntimeLocations& runtime, runner::SceneLauncher& launcher,
                 runctl::RunController& runs, Callbacks callbacks, Timing timing)
    : workspaces_(workspaces),
      runtime_(runtime),
      launcher_(launcher),
      runs_(runs),
      callbacks_(std::move(callbacks)),
      timing_(timing) {
    scheduler_ = std::jthread([this](std::stop_token stop) { schedule(stop); });
}

Service::~Service() { Shutdown(); }

SessionState Service::stateLocked() const {
    SessionState s;
    s.Active = active_;
    s.SceneNames = sceneNames_;
    s.CurrentIndex = currentIndex_;
    if (active_ && currentIndex_ >= 0 && currentIndex_ < static_cast<int>(sceneNames_.size()))
        s.CurrentSceneName = sceneNames_[currentIndex_];
    s.PoolSize = poolSize_;
    s.Animation = animation_;
    s.FailedSceneNames.assign(failed_.begin(), failed_.end());
    return s;
}

SessionState Service::State() {
    std::lock_guard lock(mu_);
    return stateLocked();
}

void Service::reportState() {
    if (callbacks_.OnStateChanged)
        callbacks_.OnStateChanged(State());
}

std::vector<pid_t> Service::ProcessIds() {
    std::lock_guard lock(mu_);
    std::vector<pid_t> pids;
    for (const auto& p : processes_)
        if (!p->Ended())
            pids.push_back(p->Pid());
    return pids;
}

bool Service::Moving() {
    std::lock_guard lock(schedMu_);
    return navPending_ || navExecuting_;
}

Result<SessionState> Service::Start(StartRequest raw) {
    auto request = TRY(NormalizeStartRequest(std::move(raw)));
    if (runs_.IsRunning()) {
        bool handled = TRY(runs_.Stop());
        if (handled) {
            const auto deadline = Clock::now() + 5s;
            while (runs_.IsRunning() && Clock::now() < deadline)
                std::this_thread::sleep_for(kPoll);
            if (runs_.IsRunning())
                return Fail("停止当前运行超时，无法进入放映模式");
        }
    }
    (void)stop();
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
        pool_.clear();
        quickFailures_.clear();
        failed_.clear();
        copy = stateLocked();
    }
    installHook();
    if (auto created = createPool(); !created) {
        (void)stop();
        return std::unexpected(created.error());
    }
    queue(Command::Layout, 120ms);
    reportState();
    return copy;
}

Result<RehearsalResult> Service::Rehearse(const std::string& scene) {
    if (scene.empty() || scene == "." || scene == ".." || scene.find_first_of("/\\") != std::string::npos)
        return Fail(fmt::format("场景名无效: {}", scene));
    if (runs_.IsRunning())
        return Fail("正在运行，无法预演");
    auto workspaceDir = TRY(workspaces_.CurrentDir());
    auto runtimeDir = TRY(runtime_.RuntimeDir());

    struct Progress {
        std::mutex mu;
        std::condition_variable cv;
        pid_t windowPid = 0;
        bool exited = false;
        std::optional<runner::RunError> error;
    };
    auto progress = std::make_shared<Progress>();
    auto note = [progress](auto change) {
        std::lock_guard lock(progress->mu);
        change(*progress);
        progress->cv.notify_all();
    };
    ProcessCallbacks callbacks;
    callbacks.onWindowReady = [note](pid_t pid) { note([pid](Progress& p) { p.windowPid = pid; }); };
    callbacks.onExited = [note] { note([](Progress& p) { p.exited = true; }); };
    callbacks.onError = [note](const runner::RunError& e) { note([&e](Progress& p) { p.error = e; }); };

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
    Finally release{[this] {
        std::lock_guard lock(mu_);
        rehearsing_ = false;
        rehearsal_.reset();
    }};
    const auto started = Clock::now();
    auto launched = SceneProcess::Launch(launcher_, runtimeDir, workspaceDir / scene, std::move(callbacks));
    if (!launched)
        return RehearsalResult{"failed", 0, launched.error().Message()};
    std::shared_ptr<SceneProcess> process(std::move(*launched));
    {
        std::lock_guard lock(mu_);
        rehearsal_ = process;
        if (shutDown_)
            (void)process->Stop();
    }
    // Every way out kills what is left of the process tree and reaps it.
    Finally reaped{[&process] {
        (void)process->Stop();
        process->WaitEnded();
    }};

    const auto deadline = started + timing_.readyTimeout;
    pid_t windowPid = 0;
    {
        std::unique_lock lock(progress->mu);
        progress->cv.wait_until(lock, deadline, [&] { return progress->windowPid != 0 || progress->exited; });
        windowPid = progress->windowPid;
    }
    Result<WindowId> window = Fail("窗口未出现");
    while (windowPid != 0) {
        window = FindWindowByPid(windowPid, 0ms);
        if (window || Clock::now() >= deadline || process->Ended())
            break;
        std::this_thread::sleep_for(20ms);
    }
    const auto startTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (window) {
        (void)MinimizeWindow(*window);
        (void)CloseWindow(*window);
        return RehearsalResult{RehearsalStatus(startTime), startTime.count(), ""};
    }
    (void)process->Stop();
    process->WaitEnded();
    std::lock_guard lock(progress->mu);
    if (progress->error)
        return RehearsalResult{"failed", startTime.count(), Summary(*progress->error)};
    if (progress->exited)
        return RehearsalResult{"failed", startTime.count(), "脚本结束前没有显示窗口"};
    return RehearsalResult{"failed", startTime.count(),
                           fmt::format("{} 秒内未出现窗口", timing_.readyTimeout.count() / 1000.0)};
}

Result<SessionState> Service::Next() {
    queue(Command::Move, 0ms, Move::Next);
    return State();
}

Result<SessionState> Service::Previous() {
    queue(Command::Move, 0ms, Move::Previous);
    return State();
}

Result<SessionState> Service::GoTo(int index) {
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return Fail("当前没有放映会话");
        const int count = static_cast<int>(sceneNames_.size());
        if (index < 0 || index >= count)
            return Fail(fmt::format("页码 {} 超出范围：放映共 {} 页，页码从 0 到 {}", index, count, count - 1));
    }
    queue(Command::Move, 0ms, Move::To, index);
    return State();
}

StopResult Service::Stop() { return stop(); }

std::vector<int> Service::desiredLocked() const {
    std::vector<int> desired;
    const int count = static_cast<int>(sceneNames_.size());
    // The slide just left stays warm one step longer, so a step back is as quick as one forward.
    if (currentIndex_ > 0)
        desired.push_back(currentIndex_ - 1);
    for (int i = currentIndex_; i < std::min(count, currentIndex_ + poolSize_); ++i)
        desired.push_back(i);
    return desired;
}

Status Service::createPool() {
    std::vector<int> desired;
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return Fail("放映会话未激活");
        desired = desiredLocked();
    }
    for (int index : desired)
        TRY(ensureEntry(index));
    return {};
}

Service::Entry* Service::findLocked(const std::string& scene, std::uint64_t generation) {
    auto it = pool_.find(scene);
    if (it == pool_.end() || it->second.generation != generation)
        return nullptr;
    return &it->second;
}

Status Service::ensureEntry(int index) {
    std::string scene;
    std::uint64_t generation = 0;
    std::filesystem::path sceneDir;
    {
        // The placeholder is stored before the launch, so two overlapping reconciliations cannot start
        // the scene twice; every report carries the generation of the entry it belongs to.
        std::lock_guard lock(mu_);
        if (!active_ || index < 0 || index >= static_cast<int>(sceneNames_.size()))
            return {};
        scene = sceneNames_[index];
        if (pool_.contains(scene) || failed_.contains(scene))
            return {};
        generation = ++generation_;
        Entry entry;
        entry.scene = scene;
        entry.index = index;
        entry.generation = generation;
        entry.launchedAt = Clock::now();
        pool_.emplace(scene, std::move(entry));
        sceneDir = workspaceDir_ / scene;
    }
    auto forget = [&] {
        std::lock_guard lock(mu_);
        if (findLocked(scene, generation))
            pool_.erase(scene);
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
    callbacks.onNext = [this] { queue(Command::Move, 0ms, Move::Next); };
    callbacks.onCommand = [this, scene, generation](SlideCommand command) { onCommand(scene, generation, command); };
    // Stopping joins every process's watcher, so it must not run on one: the scheduler does it.
    callbacks.onStop = [this] { queue(Command::Stop, 0ms); };
    auto launched = SceneProcess::Launch(launcher_, *runtimeDir, sceneDir, std::move(callbacks));
    if (!launched) {
        forget();
        return std::unexpected(launched.error());
    }
    std::shared_ptr<SceneProcess> process(std::move(*launched));
    bool keep = false;
    {
        std::lock_guard lock(mu_);
        processes_.push_back(process);
        if (auto* entry = findLocked(scene, generation); entry && active_) {
            entry->process = process;
            keep = true;
        }
    }
    if (!keep)
        (void)process->Stop();
    return {};
}

void Service::onWindowReady(const std::string& scene, std::uint64_t generation, pid_t pid) {
    // Polled here rather than in one blocking search, so a stop does not wait for the time-out.
    Result<WindowId> window = Fail("window not found for process");
    const auto deadline = Clock::now() + timing_.readyTimeout;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (!findLocked(scene, generation) || !active_)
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
        auto* entry = findLocked(scene, generation);
        if (!entry)
            return;
        entry->window = *window;
        windows_.insert(*window);
        entry->windowReady = true;
        entry->activatedAt = {};
        entry->stackedBelow = 0;
        quickFailures_.erase(scene);
    }
    watchRightClicks(*window, true);
    queue(Command::Layout, 140ms);
    reportState();
}

void Service::onFrameReady(const std::string& scene, std::uint64_t generation) {
    {
        std::lock_guard lock(mu_);
        auto* entry = findLocked(scene, generation);
        if (!entry)
            return;
        entry->frameReady = true;
        if (entry->frameReadyAt == Clock::time_point{})
            entry->frameReadyAt = Clock::now();
    }
    queue(Command::Layout, timing_.settle);
    reportState();
}

void Service::onExited(const std::string& scene, std::uint64_t generation) {
    bool restart = false, failedNow = false;
    WindowId gone = 0;
    {
        std::lock_guard lock(mu_);
        if (retiring_.erase(generation))
            return;  // a release the session asked for
        auto* entry = findLocked(scene, generation);
        if (!entry)
            return;  // stale: an earlier session's process, or one already stopped
        // Its window is gone, and its id may come back as another client's window.
        gone = entry->window;
        windows_.erase(gone);
        // A scene that keeps failing before its window shows is given up after its second failure
        // rather than restarted (and reported) for ever.
        const bool quick = !entry->windowReady && Clock::now() - entry->launchedAt < timing_.quickFailure;
        pool_.erase(scene);
        if (quick && ++quickFailures_[scene] >= 2) {
            failed_.insert(scene);
            failedNow = true;
        }
        restart = active_;
    }
    watchRightClicks(gone, false);  // before a restart, whose window may come with the same id
    if (restart)
        (void)reconcile();
    if (failedNow)
        reportState();
}

Status Service::reconcile() {
    std::vector<Entry> toRelease;
    std::vector<int> toStart;
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return {};
        auto desired = desiredLocked();
        for (int i = 0; i < static_cast<int>(sceneNames_.size()); ++i) {
            const auto& scene = sceneNames_[i];
            const bool wanted = std::find(desired.begin(), desired.end(), i) != desired.end();
            auto it = pool_.find(scene);
            if (wanted && it == pool_.end() && !failed_.contains(scene)) {
                toStart.push_back(i);
            } else if (!wanted && it != pool_.end()) {
                toRelease.push_back(it->second);
                pool_.erase(it);
            }
        }
    }
    for (const auto& entry : toRelease)
        release(entry, true);
    for (int index : toStart)
        TRY(ensureEntry(index));
    queue(Command::Layout, 120ms);
    return {};
}

void Service::release(const Entry& entry, bool toBottom) {
    {
        std::lock_guard lock(mu_);
        if (entry.process)
            retiring_.insert(entry.generation);
        windows_.erase(entry.window);
    }
    watchRightClicks(entry.window, false);
    if (toBottom && entry.window)
        (void)StackWindowBelow(entry.window, 0);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // On a stop the waits end at once and the process is killed without delay.
    std::jthread thread([window = entry.window, process = entry.process, done, timing = timing_](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any wake;
        auto pause = [&](std::chrono::milliseconds d) {
            std::unique_lock lock(mu);
            return !wake.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
        };
        if (pause(timing.releaseDelay) && window)
            (void)MinimizeWindow(window);
        if (pause(timing.closeDelay) && window)
            (void)CloseWindow(window);
        if (process)
            (void)process->Stop();
        *done = true;
    });
    std::lock_guard lock(mu_);
    releases_.push_back(Release{std::move(thread), std::move(done)});
}

Result<Service::Entry> Service::waitReady(const std::string& scene, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (!active_)
                return Fail("放映会话未激活");
            auto it = pool_.find(scene);
            if (it == pool_.end() && failed_.contains(scene))
                return Fail(fmt::format("场景 {} 无法放映", scene));
            if (it != pool_.end()) {
                const auto& e = it->second;
                if (e.windowReady && e.frameReady && e.window && e.frameReadyAt != Clock::time_point{} &&
                    Clock::now() - e.frameReadyAt >= timing_.settle)
                    return e;
            }
        }
        if (Clock::now() >= deadline)
            return Fail(fmt::format("场景 {} 窗口准备超时", scene));
        std::this_thread::sleep_for(kPoll);
    }
}

void Service::layout() {
    std::string scene;
    std::vector<Entry> others;
    {
        std::lock_guard lock(mu_);
        if (!active_ || currentIndex_ < 0 || currentIndex_ >= static_cast<int>(sceneNames_.size()))
            return;
        scene = sceneNames_[currentIndex_];
        if (!pool_.contains(scene))
            return;
        for (const auto& [name, entry] : pool_)
            if (name != scene)
                others.push_back(entry);
    }
    auto current = waitReady(scene, timing_.readyTimeout);
    if (!current)
        return;
    // A warm slide that mapped late may have taken the focus or the top under a window manager.
    if (current->activatedAt == Clock::time_point{} || !IsFocused(current->window)) {
        if (!ActivateWindow(current->window))
            return;
        std::lock_guard lock(mu_);
        if (auto* entry = findLocked(scene, current->generation)) {
            entry->activatedAt = Clock::now();
            entry->stackedBelow = 0;
        }
    }
    std::sort(others.begin(), others.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
    WindowId anchor = current->window;
    for (const auto& other : others) {
        if (!other.window || !other.windowReady)
            continue;
        if (other.stackedBelow != anchor) {
            if (!StackWindowBelow(other.window, anchor))
                return;
            std::lock_guard lock(mu_);
            if (auto* entry = findLocked(other.scene, other.generation))
                entry->stackedBelow = anchor;
        }
        anchor = other.window;
    }
    raiseMarks();
}

Status Service::navigate(int target) {
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return Fail("当前没有放映会话");
        if (navInProgress_)
            return {};
        if (target < 0 || target >= static_cast<int>(sceneNames_.size()))
            return {};
        navInProgress_ = true;
    }
    Finally clear{[this] {
        std::lock_guard lock(mu_);
        navInProgress_ = false;
    }};
    TRY(ensureEntry(target));
    std::optional<Entry> from;
    std::string targetScene, animation;
    {
        std::lock_guard lock(mu_);
        if (auto it = pool_.find(sceneNames_[currentIndex_]); it != pool_.end())
            from = it->second;
        targetScene = sceneNames_[target];
        if (!pool_.contains(targetScene))
            return Fail("目标场景尚未准备完成");
        animation = animation_;
    }
    // A slide outside the pool starts cold (seconds on a slow machine): the move waits for it.
    auto to = TRY(waitReady(targetScene, std::max(timing_.readyTimeout, timing_.coldStart)));
    TRY(AnimateTransition(from ? from->window : 0, to.window, animation));
    {
        std::lock_guard lock(mu_);
        if (!active_)
            return {};
        if (auto* entry = findLocked(to.scene, to.generation)) {
            entry->activatedAt = Clock::now();
            entry->stackedBelow = 0;
        }
        if (from)
            if (auto* entry = findLocked(from->scene, from->generation))
                entry->stackedBelow = to.window;
        currentIndex_ = target;
    }
    moveMade();
    TRY(reconcile());
    reportState();
    return {};
}

void Service::moveMade() {
    // A call or key from now on (the page's PreviousScreeningPage, say) is the next move, not a press
    // during this one's transition.
    std::lock_guard lock(schedMu_);
    navExecuting_ = false;
}

void Service::move(Move how, int index) {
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
        moveMade();  // nothing moves: the next press is not one during a transition
        return showCounter();
    }
    std::vector<WindowId> curtain;
    {
        std::lock_guard lock(mu_);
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

void Service::onCommand(const std::string& scene, std::uint64_t generation, SlideCommand command) {
    {
        std::lock_guard lock(mu_);
        if (!active_ || !findLocked(scene, generation))
            return;  // a slide of an earlier session, or one being retired
    }
    using K = SlideCommand::Kind;
    switch (command.kind) {
        case K::Next: return queue(Command::Move, 0ms, Move::Next);
        case K::Previous: return queue(Command::Move, 0ms, Move::Previous);
        case K::First: return queue(Command::Move, 0ms, Move::First);
        case K::Last: return queue(Command::Move, 0ms, Move::Last);
        case K::GoTo: return queue(Command::Move, 0ms, Move::To, command.page - 1);
        case K::Black: return queue(Command::Curtain, 0ms, Move::Next, 0x000000);
        case K::White: return queue(Command::Curtain, 0ms, Move::Next, 0xffffff);
        case K::Counter: return queue(Command::Counter, 0ms);
    }
}

WindowId Service::currentWindowLocked() const {
    if (currentIndex_ < 0 || currentIndex_ >= static_cast<int>(sceneNames_.size()))
        return 0;
    auto it = pool_.find(sceneNames_[currentIndex_]);
    return it == pool_.end() ? 0 : it->second.window;
}

namespace {

// The monitor of the slide, else the whole screen.
Result<x11::Rect> markArea(x11::Connection& c, WindowId slide) {
    if (slide)
        if (auto monitor = x11::MonitorOf(c, slide))
            return *monitor;
    return x11::Geometry(c, c.Root());
}

}  // namespace

void Service::toggleCurtain(std::uint32_t rgb) {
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
    removeMarks({*shown});
}

void Service::showCounter() {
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
        queue(Command::HideCounter, timing_.counterTime);
    else
        removeMarks({*shown});
}

void Service::hideCounter() {
    WindowId counter = 0;
    {
        std::lock_guard lock(mu_);
        if (Clock::now() < counterUntil_)
            return;  // shown again since: its own hide comes later
        counter = std::exchange(counter_, 0);
    }
    removeMarks({counter});
}

void Service::raiseMarks() {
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

std::vector<WindowId> Service::takeMarksLocked() {
    return {std::exchange(curtain_, 0), std::exchange(counter_, 0)};
}

void Service::removeMarks(const std::vector<WindowId>& marks) {
    auto c = x11::ThisThread();
    if (!c)
        return;
    for (WindowId w : marks)
        (void)x11::RemoveMark(**c, w);
}

void Service::finish() {
    std::optional<Entry> current;
    std::vector<Entry> taken;
    std::vector<WindowId> marks;
    SessionState copy;
    {
        std::lock_guard lock(mu_);
        if ((!active_ && pool_.empty()) || stopping_)
            return;
        marks = takeMarksLocked();
        if (currentIndex_ >= 0 && currentIndex_ < static_cast<int>(sceneNames_.size()))
            if (auto it = pool_.find(sceneNames_[currentIndex_]); it != pool_.end())
                current = it->second;
        copy = takePoolLocked(taken);
    }
    removeMarks(marks);
    if (current && current->window)
        (void)AnimateExit(current->window);
    for (const auto& entry : taken)
        release(entry, false);
    {
        std::lock_guard lock(mu_);
        stopping_ = false;
    }
    uninstallHook();
    if (callbacks_.OnStopped)
        callbacks_.OnStopped(copy);
    else if (callbacks_.OnStateChanged)
        callbacks_.OnStateChanged(copy);
}

SessionState Service::takePoolLocked(std::vector<Entry>& taken) {
    stopping_ = true;
    for (auto& [name, entry] : pool_)
        taken.push_back(entry);
    pool_.clear();
    active_ = false;
    sceneNames_.clear();
    navInProgress_ = false;
    windows_.clear();
    return stateLocked();
}

StopResult Service::stop() {
    std::vector<Entry> taken;
    std::vector<WindowId> marks;
    SessionState copy;
    {
        std::unique_lock lock(mu_);
        if (!active_ && pool_.empty()) {
            lock.unlock();
            endReleases();
            return {false, "当前没有放映会话"};
        }
        if (stopping_)
            return {true, "正在停止放映会话"};
        copy = takePoolLocked(taken);
        marks = takeMarksLocked();
    }
    removeMarks(marks);
    for (const auto& entry : taken) {
        if (entry.window)
            (void)CloseWindow(entry.window);
        if (entry.process)
            (void)entry.process->Stop();
    }
    taken.clear();
    endReleases();
    uninstallHook();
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

void Service::endReleases() {
    // Slides still being released go at once: no interpreter outlives a stop.
    std::vector<Release> releases;
    {
        std::lock_guard lock(mu_);
        releases = std::move(releases_);
        releases_.clear();
    }
    for (auto& r : releases)
        r.thread.request_stop();
    releases.clear();  // joins
    reap(true);
}

void Service::installHook() {
    std::lock_guard hook(hookMu_);
    if (grab_)
        return;
    if (!menuThread_.joinable())
        menuThread_ = std::jthread([this](std::stop_token stop) { runMenu(stop); });
    // On the grab's thread; the press is ours already (the pointer does not wait for this).
    auto grabbed = x11::RightClickGrab::Start([this](WindowId w) {
        if (callbacks_.DrawActive && callbacks_.DrawActive()) {
            if (callbacks_.ExitDraw)
                postMenuJob([this](std::stop_token) { callbacks_.ExitDraw(); });
            return;  // a right-click ends the pen
        }
        {
            std::lock_guard lock(mu_);
            if (w == 0 || !windows_.contains(w) || !callbacks_.OnContextMenu)
                return;
        }
        postMenuJob([this, w](std::stop_token stop) { callbacks_.OnContextMenu(w, stop); });
    });
    // Without the grab the session runs without its menu.
    if (grabbed)
        grab_ = std::move(*grabbed);
}

void Service::watchRightClicks(WindowId w, bool on) {
    std::lock_guard hook(hookMu_);
    if (!grab_ || !w)
        return;
    if (on)
        grab_->Watch(w);
    else
        grab_->Forget(w);
}

void Service::uninstallHook() {
    std::lock_guard hook(hookMu_);
    grab_.reset();
    if (menuThread_.joinable()) {
        menuThread_.request_stop();
        menuThread_.join();
        menuThread_ = std::jthread();
    }
    std::lock_guard lock(menuMu_);
    menuJobs_.clear();
}

void Service::postMenuJob(std::function<void(std::stop_token)> job) {
    std::lock_guard lock(menuMu_);
    if (menuJobs_.size() < 4)
        menuJobs_.push_back(std::move(job));
    menuWake_.notify_all();
}

void Service::runMenu(std::stop_token stop) {
    for (;;) {
        std::function<void(std::stop_token)> job;
        {
            std::unique_lock lock(menuMu_);
            if (!menuWake_.wait(lock, stop, [&] { return !menuJobs_.empty(); }))
                return;
            job = std::move(menuJobs_.front());
            menuJobs_.pop_front();
        }
        job(stop);
    }
}

void Service::reap(bool all) {
    std::vector<std::shared_ptr<SceneProcess>> done;
    std::vector<Release> finished;
    {
        std::lock_guard lock(mu_);
        auto split = std::stable_partition(processes_.begin(), processes_.end(), [&](const auto& p) {
            return !(all || (p->Ended() && p.use_count() == 1));
        });
        done.assign(std::make_move_iterator(split), std::make_move_iterator(processes_.end()));
        processes_.erase(split, processes_.end());
        auto rsplit = std::stable_partition(releases_.begin(), releases_.end(), [](const Release& r) { return !*r.done; });
        finished.assign(std::make_move_iterator(rsplit), std::make_move_iterator(releases_.end()));
        releases_.erase(rsplit, releases_.end());
    }
    // Something else may still hold a process for a moment (a layout's copy of its entry): when all
    // must go, each is killed and reaped here, whoever destroys it last.
    if (all)
        for (const auto& p : done) {
            (void)p->Stop();
            p->WaitEnded();
        }
    // Destroying kills what still runs and joins its watcher.
    finished.clear();
    done.clear();
}

void Service::queue(Command command, std::chrono::milliseconds delay, Move move, int arg) {
    std::lock_guard lock(schedMu_);
    if (command == Command::Move) {
        if (navExecuting_)
            return;  // presses during a transition are dropped, not queued
        if (navPending_) {
            // Not begun yet: the later press says where the presenter wants to be ("9 Enter 1 Enter").
            for (auto& q : queue_)
                if (q.command == Command::Move) {
                    q.move = move;
                    q.arg = arg;
                }
            return;
        }
        navPending_ = true;
    } else if (command == Command::Layout) {
        if (layoutPending_)
            return;
        layoutPending_ = true;
    }
    queue_.push_back(Queued{command, Clock::now() + delay, move, arg});
    ++queued_;
    schedWake_.notify_all();
}

void Service::schedule(std::stop_token token) {
    std::unique_lock lock(schedMu_);
    for (;;) {
        if (!schedWake_.wait(lock, token, [&] { return !queue_.empty(); }))
            return;
        // The earliest due first (arrival order among equals): a counter's hide due later must not
        // hold back a key pressed meanwhile.
        auto next = std::min_element(queue_.begin(), queue_.end(),
                                     [](const Queued& a, const Queued& b) { return a.at < b.at; });
        if (next->at > Clock::now()) {
            const auto seen = queued_;
            (void)schedWake_.wait_until(lock, token, next->at, [&] { return queued_ != seen; });
            if (token.stop_requested())
                return;
            continue;
        }
        const Queued item = *next;
        queue_.erase(next);
        const Command command = item.command;
        if (command == Command::Move) {
            navPending_ = false;
            navExecuting_ = true;
        } else if (command == Command::Layout) {
            layoutPending_ = false;
        }
        lock.unlock();
        switch (command) {
            case Command::Move: move(item.move, item.arg); break;
            case Command::Curtain: toggleCurtain(static_cast<std::uint32_t>(item.arg)); break;
            case Command::Counter: showCounter(); break;
            case Command::HideCounter: hideCounter(); break;
            case Command::Layout: layout(); break;
            case Command::Stop: (void)stop(); break;
        }
        reap(false);
        lock.lock();
        if (command == Command::Move)
            navExecuting_ = false;
    }
}

void Service::Shutdown() {
    {
        std::lock_guard lock(mu_);
        if (shutDown_)
            return;
        shutDown_ = true;
    }
    (void)stop();
    scheduler_.request_stop();
    if (scheduler_.joinable())
        scheduler_.join();
    // Whatever a watcher started while the session was ending.
    (void)stop();
    {
        std::lock_guard lock(mu_);
        if (rehearsal_)
            (void)rehearsal_->Stop();
    }
    uninstallHook();
    reap(true);
}

}  // namespace glyphwick::screening
