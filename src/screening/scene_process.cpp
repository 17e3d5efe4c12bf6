#include "screening/scene_process.h"

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::screening {

namespace {

constexpr std::size_t kTracebackLines = 15;

constexpr std::string_view kWrapper = R"py(import os, runpy, sys, threading, time
_gw_window_ready = os.environ.get("GLYPHWICK_SCREENING_WINDOW_READY_SENTINEL", "__GLYPHWICK_SCREENING_WINDOW_READY__")
_gw_frame_ready = os.environ.get("GLYPHWICK_SCREENING_FRAME_READY_SENTINEL", "__GLYPHWICK_SCREENING_FRAME_READY__")
_gw_next = os.environ.get("GLYPHWICK_SCREENING_NEXT_SENTINEL", "__GLYPHWICK_SCREENING_NEXT__")
_gw_stop = os.environ.get("GLYPHWICK_SCREENING_STOP_SENTINEL", "__GLYPHWICK_SCREENING_STOP__")
_gw_double_click = 0.35
_gw_once = {}
_gw_lock = threading.Lock()
def _gw_say(text, once=False):
    with _gw_lock:
        if once:
            if _gw_once.get(text):
                return
            _gw_once[text] = True
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
try:
    import matplotlib.pyplot as _gw_plt
except Exception:
    _gw_plt = None
# Which slide is shown and focused is decided by the session: a warm slide that maps late must not
# raise itself over the current one or take its keyboard.
try:
    _gw_plt.rcParams["figure.raise_window"] = False
except Exception:
    pass
def _gw_hook(fig):
    canvas = fig.canvas
    if getattr(canvas, "_glyphwick_screening_callbacks_installed", False):
        return
    def on_press(event):
        if event.button != 1:
            return
        now = time.monotonic()
        last = getattr(canvas, "_glyphwick_last_click_at", 0.0)
        canvas._glyphwick_last_click_at = now
        if now - last <= _gw_double_click:
            _gw_say(_gw_next)
    def on_key(event):
        if (event.key or "").lower() == "escape":
            _gw_say(_gw_stop)
    canvas.mpl_connect("button_press_event", on_press)
    canvas.mpl_connect("key_press_event", on_key)
    canvas.mpl_connect("draw_event", lambda event: _gw_say(_gw_frame_ready, once=True))
    canvas._glyphwick_screening_callbacks_installed = True
if _gw_plt is not None and not getattr(_gw_plt, "_glyphwick_screening_patched", False):
    _gw_show = _gw_plt.show
    def _gw_screening_show(*args, **kwargs):
        for num in _gw_plt.get_fignums():
            _gw_hook(_gw_plt.figure(num))
        _gw_say(_gw_window_ready, once=True)
        try:
            manager = _gw_plt.get_current_fig_manager()
            window = getattr(manager, "window", None)
            if window is not None and hasattr(window, "after"):
                window.after(40, lambda: [_gw_plt.figure(n).canvas.draw_idle() for n in _gw_plt.get_fignums()])
        except Exception:
            pass
        def later():
            time.sleep(0.35)
            _gw_say(_gw_frame_ready, once=True)
        threading.Thread(target=later, daemon=True).start()
        return _gw_show(*args, **kwargs)
    _gw_plt.show = _gw_screening_show
    _gw_plt._glyphwick_screening_patched = True
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
)py";

}  // namespace

std::string_view ScreeningWrapperScript() { return kWrapper; }

Result<std::unique_ptr<SceneProcess>> SceneProcess::Launch(runner::SceneLauncher& launcher,
                                                           const std::filesystem::path& runtimeDir,
                                                           const std::filesystem::path& sceneDir,
                                                           ProcessCallbacks callbacks) {
    auto started = TRY(launcher.Start(
        runtimeDir, sceneDir, kWrapper,
        {fmt::format("GLYPHWICK_SCREENING_WINDOW_READY_SENTINEL={}", kWindowReadySentinel),
         fmt::format("GLYPHWICK_SCREENING_FRAME_READY_SENTINEL={}", kFrameReadySentinel),
         fmt::format("GLYPHWICK_SCREENING_NEXT_SENTINEL={}", kNextSentinel),
         fmt::format("GLYPHWICK_SCREENING_STOP_SENTINEL={}", kStopSentinel)}));

    std::unique_ptr<SceneProcess> self(new SceneProcess());
    self->callbacks_ = std::move(callbacks);
    auto child = std::move(started.child);
    self->pid_ = child.Pid();
    self->watcher_ = std::jthread([raw = self.get(), child = std::move(child),
                                   confined = started.confined](std::stop_token stop) mutable {
        raw->watch(stop, std::move(child), confined);
    });
    return self;
}

SceneProcess::~SceneProcess() {
    (void)Stop();
    watcher_.request_stop();
    if (watcher_.joinable())
        watcher_.join();
}

Status SceneProcess::Stop() {
    std::lock_guard lock(mu_);
    if (pid_ <= 0 || exited_)
        return {};
    stopRequested_ = true;
    return runner::KillProcessTree(pid_);
}

void SceneProcess::watch(std::stop_token stop, process::Child child, bool confined) {
    SentinelLines lines(callbacks_, pid_);
    runner::StreamTail stderrTail;  // a script that warns on every frame must not grow us for ever
    auto drained = child.Drain([&](std::string_view c) { lines.Write(c); },
                               [&](std::string_view c) { stderrTail.Write(c); }, stop);
    lines.Finish();
    // Ended by the destructor rather than by the script, or the script left children behind.
    (void)child.KillGroup();
    (void)child.WaitExited();
    bool stopRequested = false;
    {
        std::lock_guard lock(mu_);
        exited_ = true;
        stopRequested = stopRequested_;
    }
    auto exit = child.Wait();
    if (exit)
        *exit = confinement::ScriptExit(*exit, confined);
    const auto processError = runner::ProcessFailure(exit, drained);

    if (callbacks_.onExited)
        callbacks_.onExited();
    if (!stopRequested && processError && callbacks_.onError) {
        const std::string tail = stderrTail.Text();
        std::string_view err = text::TrimSpace(tail);
        callbacks_.onError(runner::RunError{runner::DetectErrorType(err, processError),
                                            runner::TailLines(err, kTracebackLines), processError});
    }
    ended_ = true;
    ended_.notify_all();
}

void SentinelLines::line(std::string_view text) {
    auto call = [](const auto& f) {
        if (f)
            f();
    };
    if (text == kWindowReadySentinel) {
        if (callbacks_.onWindowReady)
            callbacks_.onWindowReady(pid_);
    } else if (text == kFrameReadySentinel) {
        call(callbacks_.onFrameReady);
    } else if (text == kNextSentinel) {
        call(callbacks_.onNext);
    } else if (text == kStopSentinel) {
        call(callbacks_.onStop);
    }
}

}  // namespace glyphwick::screening
