/*
 * Launches a scene through a Python wrapper and turns what it prints into callbacks. Launch puts
 * the sentinel strings, and with a lifeline its fd number, in the environment, starts the wrapper
 * through the launcher, and hands the child to a jthread running watch. watch drains stdout into
 * SentinelLines, which maps sentinel lines to callbacks and key lines to a SlideCommand via
 * ParseSlideCommand, and keeps only the tail of stderr. When the streams end, it kills and waits
 * for the group, sets exited_ under mu_, reports the exit and any error, and sets ended_ last.
 * Stop reads exited_ and writes stopRequested_ under the same mu_.
 */
#include "screening/scene_process.h"

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::screening {

namespace {

// Trailing stderr lines kept in an error report.
constexpr std::size_t kTracebackLines = 15;

// The wrapper shifts argv and runs the scene with runpy as __main__, so the scene sees its own
// path as argv[0]. If a lifeline fd is given, it first forks and execs a separate watcher
// interpreter. That watcher SIGKILLs the scene when the fd reads end of file, and it stops once
// the scene is no longer its parent. If matplotlib imports, it stops late windows from raising
// themselves and drops the back, forward, fullscreen and q keys. It also replaces pyplot.show so
// every figure is hooked before the real show runs.
constexpr std::string_view kWrapper = R"py(import os, runpy, sys, threading, time
# The slide ends with the program, however the program ends: a small watcher started before the scene
# runs reads the program's lifeline and kills the interpreter at end of file. It is an interpreter of
# its own (exec'd), so that no second process carries the scene's command line.
_gw_watcher = """import os, select, signal, sys
fd, parent = int(sys.argv[1]), int(sys.argv[2])
signal.signal(signal.SIGINT, signal.SIG_IGN)
try:
    with open("/proc/self/comm", "w") as comm:
        comm.write("glyphwick-watch")
except OSError:
    pass
while os.getppid() == parent:
    ready, _, _ = select.select([fd], [], [], 1.0)
    if ready and not os.read(fd, 64):
        os.kill(parent, signal.SIGKILL)
        break
"""
def _gw_watch_lifeline():
    try:
        fd = int(os.environ.pop("GLYPHWICK_LIFELINE_FD", ""))
        os.fstat(fd)
    except (ValueError, OSError):
        return
    parent = os.getpid()
    try:
        child = os.fork()
    except OSError:
        return
    if child:
        os.close(fd)
        return
    try:
        null = os.open(os.devnull, os.O_RDWR)
        for target in (0, 1, 2):
            os.dup2(null, target)
        os.set_inheritable(fd, True)
        os.execv(sys.executable, [sys.executable, "-I", "-S", "-c", _gw_watcher, str(fd), str(parent)])
    finally:
        os._exit(0)
_gw_watch_lifeline()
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
    # View history, q and full-screen keys would change or close the slide by accident; Ctrl+W is
    # still there to close one on purpose (the session starts it again).
    for _gw_name in ("keymap.back", "keymap.forward", "keymap.fullscreen"):
        _gw_plt.rcParams[_gw_name] = []
    _gw_plt.rcParams["keymap.quit"] = [k for k in _gw_plt.rcParams["keymap.quit"] if k != "q"]
except Exception:
    pass
_gw_key_sentinel = os.environ.get("GLYPHWICK_SCREENING_KEY_SENTINEL", "__GLYPHWICK_SCREENING_KEY__")
_gw_keys = {"pagedown": "next", "right": "next", "down": "next", " ": "next", "space": "next",
            "pageup": "previous", "left": "previous", "up": "previous", "backspace": "previous",
            "home": "first", "end": "last", "b": "black", "B": "black", ".": "black",
            "w": "white", "W": "white", "g": "counter", "G": "counter"}
_gw_typed = []
def _gw_on_key(key):
    if not isinstance(key, str):
        return False
    if key == "escape":
        _gw_typed.clear()
        _gw_say(_gw_stop)
        return True
    if len(key) == 1 and key in "0123456789":
        if len(_gw_typed) < 4:
            _gw_typed.append(key)
        return True
    if key == "enter":
        command = "goto " + str(int("".join(_gw_typed))) if _gw_typed else "next"
        _gw_typed.clear()
        _gw_say(_gw_key_sentinel + " " + command)
        return True
    command = _gw_keys.get(key)
    if command is None:
        return False
    _gw_typed.clear()
    _gw_say(_gw_key_sentinel + " " + command)
    return True
def _gw_show_without_focus(fig):
    # A warm slide maps below the current one: the window manager must not give it the focus.
    try:
        window = getattr(fig.canvas.manager, "window", None)
        if window is not None and hasattr(window, "setAttribute"):
            from matplotlib.backends.qt_compat import QtCore
            window.setAttribute(QtCore.Qt.WidgetAttribute.WA_ShowWithoutActivating, True)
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
    # The session's keys are taken before any handler sees them, matplotlib's own included; every
    # other key goes on to the figure.
    registry = fig._canvas_callbacks
    process = registry.process
    def guarded(name, *args, **kwargs):
        if name == "key_press_event" and args and _gw_on_key(getattr(args[0], "key", None)):
            return None
        return process(name, *args, **kwargs)
    registry.process = guarded
    canvas.mpl_connect("button_press_event", on_press)
    canvas.mpl_connect("draw_event", lambda event: _gw_say(_gw_frame_ready, once=True))
    canvas._glyphwick_screening_callbacks_installed = True
if _gw_plt is not None and not getattr(_gw_plt, "_glyphwick_screening_patched", False):
    _gw_show = _gw_plt.show
    def _gw_screening_show(*args, **kwargs):
        for num in _gw_plt.get_fignums():
            _gw_hook(_gw_plt.figure(num))
            _gw_show_without_focus(_gw_plt.figure(num))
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

// The same text that Launch passes to the launcher.
std::string_view ScreeningWrapperScript() { return kWrapper; }

Result<std::unique_ptr<SceneProcess>> SceneProcess::Launch(runner::SceneLauncher& launcher,
                                                           const std::filesystem::path& runtimeDir,
                                                           const std::filesystem::path& sceneDir,
                                                           ProcessCallbacks callbacks, int lifeline) {
    // The wrapper reads each sentinel from these variables, so what it prints and what
    // SentinelLines compares are the same constants. In the hooked figures, a second left click
    // within 0.35 s prints the next sentinel. Escape prints the stop sentinel. Up to four typed
    // digits followed by enter become "goto N", and enter alone becomes "next". Mapped keys are
    // printed as commands and kept from matplotlib. Window-ready is printed once per process, and
    // frame-ready once, on the first draw or 0.35 s after show.
    std::vector<std::string> env{fmt::format("GLYPHWICK_SCREENING_WINDOW_READY_SENTINEL={}", kWindowReadySentinel),
         fmt::format("GLYPHWICK_SCREENING_FRAME_READY_SENTINEL={}", kFrameReadySentinel),
         fmt::format("GLYPHWICK_SCREENING_NEXT_SENTINEL={}", kNextSentinel),
         fmt::format("GLYPHWICK_SCREENING_STOP_SENTINEL={}", kStopSentinel),
         fmt::format("GLYPHWICK_SCREENING_KEY_SENTINEL={}", kKeySentinel)};
    // The wrapper is told fd 3. With lifeline below 0, the variable is absent, int("") fails in
    // the wrapper, and no watcher is started.
    if (lifeline >= 0)
        env.push_back("GLYPHWICK_LIFELINE_FD=3");
    // A start failure returns the launcher's error before any SceneProcess exists.
    auto started = TRY(launcher.Start(runtimeDir, sceneDir, kWrapper, std::move(env), lifeline));

    std::unique_ptr<SceneProcess> self(new SceneProcess());
    self->callbacks_ = std::move(callbacks);
    auto child = std::move(started.child);
    // pid_ is taken before the child moves into the thread, so Stop can use it while watch owns
    // the child.
    self->pid_ = child.Pid();
    // The lambda holds a raw pointer; it stays valid because the destructor joins watcher_ before
    // the object goes away.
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

// Returns success without acting when there is no pid or the process has already been reaped.
// Otherwise it records the request, which keeps watch from reporting the resulting exit as an
// error, and kills the whole tree.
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
    // stopRequested_ is read in the same locked step that sets exited_. A Stop is therefore either
    // counted here or, coming later, a no-op; none falls in between.
    bool stopRequested = false;
    {
        std::lock_guard lock(mu_);
        exited_ = true;
        stopRequested = stopRequested_;
    }
    auto exit = child.Wait();
    // The exit is reinterpreted with the confined flag the launcher returned with the child.
    if (exit)
        *exit = confinement::ScriptExit(*exit, confined);
    const auto processError = runner::ProcessFailure(exit, drained);

    // onExited always comes first; the error follows only when this end was not a requested stop.
    if (callbacks_.onExited)
        callbacks_.onExited();
    if (!stopRequested && processError && callbacks_.onError) {
        // The tail is trimmed, used to detect the error type and cut to kTracebackLines, e.g. a
        // 40-line traceback is reported by its last 15.
        const std::string tail = stderrTail.Text();
        std::string_view err = text::TrimSpace(tail);
        callbacks_.onError(runner::RunError{runner::DetectErrorType(err, processError),
                                            runner::TailLines(err, kTracebackLines), processError});
    }
    // Set after every callback, so a waiter that wakes on ended_ receives no further callback from
    // this process.
    ended_ = true;
    ended_.notify_all();
}

// Each line is compared whole. Only onWindowReady receives the pid, which a rehearsal uses to find
// the window. A key line must be the key sentinel, one space and a command. Unknown commands and
// any other output are dropped.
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
    } else if (text.starts_with(kKeySentinel) && text.size() > kKeySentinel.size() &&
               text[kKeySentinel.size()] == ' ') {
        if (auto command = ParseSlideCommand(text.substr(kKeySentinel.size() + 1)); command && callbacks_.onCommand)
            callbacks_.onCommand(*command);
    }
}

// Example: "goto 12" and "goto 0012" both give GoTo 12, while "goto 12345", "goto " and "goto 1a"
// give nullopt. The page is not checked against any page count, so 0 passes.
std::optional<SlideCommand> ParseSlideCommand(std::string_view text) {
    using K = SlideCommand::Kind;
    static constexpr std::pair<std::string_view, K> kWords[] = {
        {"next", K::Next},   {"previous", K::Previous}, {"first", K::First},     {"last", K::Last},
        {"black", K::Black}, {"white", K::White},       {"counter", K::Counter},
    };
    // Exact matches only: "next " with a trailing space is rejected.
    for (auto [word, kind] : kWords)
        if (text == word)
            return SlideCommand{kind, 0};
    // "goto N", N the 1-based page as typed: at most four digits, so it always fits.
    constexpr std::string_view kGoTo = "goto ";
    if (!text.starts_with(kGoTo))
        return std::nullopt;
    auto digits = text.substr(kGoTo.size());
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int page = 0;
    for (char d : digits)
        page = page * 10 + (d - '0');
    return SlideCommand{K::GoTo, page};
}

}  // namespace glyphwick::screening
