/*
 * Runs one scene script at a time and reports how it went. start spawns the launcher's process
 * under mu_, records the run's state, and hands the child to a watcher jthread. The watcher drains
 * standard output through ReadyReader and standard error through StreamTail, reaps the child and
 * clears the state in finishRun. It then calls at most one of OnStop, OnError and OnFinish. Stop,
 * StopRun and Shutdown signal pid_ under the same lock, and helper functions turn a failed run's
 * standard error into a RunError and JSON payloads.
 */
#include "runner/runner.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "layout/scene_files.h"

namespace glyphwick::runner {

namespace stdfs = std::filesystem;

namespace {

// Only the last 15 lines of the trimmed standard error become a failed run's traceback.
constexpr std::size_t kTracebackLines = 15;

// The wrapper patches pyplot.show once, guarded by a module attribute, to print the sentinel named
// by the environment before the first show. It wraps Figure.draw, warnings.showwarning and a
// matplotlib log handler so glyph, font and drawing problems become marker lines, up to 50
// distinct texts. It then drops its own argv entry so the script sees its path as argv[0] and runs
// it as __main__. A failure while installing the watch is swallowed, so the script still runs.
constexpr std::string_view kRunWrapper = R"py(import os, runpy, sys
_glyphwick_sentinel = os.environ.get("GLYPHWICK_RUN_READY_SENTINEL", "__GLYPHWICK_RUN_READY__")
try:
    import matplotlib.pyplot as _glyphwick_plt
except Exception:
    _glyphwick_plt = None
if _glyphwick_plt is not None and not getattr(_glyphwick_plt, "_glyphwick_ready_patched", False):
    _glyphwick_show = _glyphwick_plt.show
    _glyphwick_shown = [False]
    def _glyphwick_ready_show(*args, **kwargs):
        if not _glyphwick_shown[0]:
            _glyphwick_shown[0] = True
            sys.stdout.write(_glyphwick_sentinel + "\n")
            sys.stdout.flush()
        return _glyphwick_show(*args, **kwargs)
    _glyphwick_plt.show = _glyphwick_ready_show
    _glyphwick_plt._glyphwick_ready_patched = True

# The render check: problems met while the figure is drawn leave the window empty or wrong without
# failing the script, so each distinct one is also written as a marked line, in at most two lines.
def _glyphwick_watch_drawing():
    import json, logging, warnings
    import matplotlib.figure
    seen = set()
    def report(text):
        # The first line, then the rest joined on a second (a mathtext error's caret line dropped).
        lines = [l.strip()[:300] for l in str(text).splitlines() if l.strip("^ \t")]
        if not lines:
            return
        text = lines[0] if len(lines) == 1 else lines[0] + "\n" + " ".join(lines[1:])[:600]
        if text not in seen and len(seen) < 50:
            seen.add(text)
            sys.stdout.write("__GLYPHWICK_RUN_WARNING__ " + json.dumps(text) + "\n")
            sys.stdout.flush()
    def problem(text):
        return (text.startswith("Glyph ") and " missing from " in text) or text.startswith("findfont:") \
            or "does not have a glyph for" in text
    draw = matplotlib.figure.Figure.draw
    def checked_draw(self, *args, **kwargs):
        try:
            return draw(self, *args, **kwargs)
        except Exception as error:
            report(type(error).__name__ + ": " + str(error).strip())
            raise
    checked_draw.__dict__.update(draw.__dict__)
    matplotlib.figure.Figure.draw = checked_draw
    show_warning = warnings.showwarning
    def checked_show_warning(message, *args, **kwargs):
        if problem(str(message)):
            report(message)
        return show_warning(message, *args, **kwargs)
    warnings.showwarning = checked_show_warning
    class Handler(logging.Handler):
        def emit(self, record):
            if problem(record.getMessage()):
                report(record.getMessage())
            # Being a handler must not silence the default output to standard error.
            logger = logging.getLogger(record.name)
            while logger:
                if any(h is not self for h in logger.handlers):
                    return
                logger = logger.parent if logger.propagate else None
            if logging.lastResort and record.levelno >= logging.lastResort.level:
                logging.lastResort.handle(record)
    logging.getLogger("matplotlib").addHandler(Handler(logging.WARNING))
if _glyphwick_plt is not None and not getattr(_glyphwick_plt, "_glyphwick_drawing_watched", False):
    try:
        _glyphwick_watch_drawing()
        _glyphwick_plt._glyphwick_drawing_watched = True
    except Exception:
        pass
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
)py";

}  // namespace

// With Type "ValueError" and a non-empty traceback T this gives "ValueError\nT"; with no traceback
// and an Err whose message is M it gives "ValueError: M".
std::string RunError::Text() const {
    if (!Traceback.empty())
        return Type + "\n" + Traceback;
    if (Err)
        return Type + ": " + Err->Message();
    return Type;
}

RunErrorPayload PayloadFor(std::string_view filename, const RunError& error) {
    return RunErrorPayload{std::string(filename), error.Type, error.Traceback, error.Text()};
}

// For an error that is not a script's RunError: errorType and traceback stay present as empty
// strings.
RunErrorPayload PayloadFor(std::string_view filename, const glyphwick::Error& error) {
    return RunErrorPayload{std::string(filename), "", "", error.Message()};
}

OrderedJson ToJson(const RunErrorPayload& payload) {
    return OrderedJson{{"filename", payload.Filename},
                       {"errorType", payload.ErrorType},
                       {"traceback", payload.Traceback},
                       {"error", payload.Error}};
}

OrderedJson ToJson(const RunControlResult& result) {
    return OrderedJson{{"handled", result.Handled}, {"message", result.Message}};
}

std::string_view RunWrapperScript() {
    return kRunWrapper;
}

// Lines are taken from last to first, so the final exception line wins. In "Traceback (most recent
// call last):\n...\nZeroDivisionError: division by zero", the last line's prefix
// "ZeroDivisionError" ends with "Error" and is returned. A line with no colon, or one starting
// with a colon, is skipped.
std::string DetectErrorType(std::string_view stderrText, const std::optional<glyphwick::Error>& processError) {
    std::string_view rest = text::TrimSpace(stderrText);
    while (!rest.empty()) {
        auto newline = rest.rfind('\n');
        std::string_view line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(0, newline);
        line = text::TrimSpace(line);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        auto prefix = text::TrimSpace(line.substr(0, colon));
        if (prefix.ends_with("Error") || prefix.ends_with("Exception"))
            return std::string(prefix);
    }
    if (processError)
        return processError->Message();
    return "PythonError";
}

// Walks back over n line feeds; for "a\nb\nc" and n=2, start goes 5, 3, 1 and "b\nc" is returned.
// Text with fewer than n line feeds is returned whole.
std::string TailLines(std::string_view text, std::size_t n) {
    if (text.empty())
        return "";
    std::size_t start = text.size();
    for (std::size_t seen = 0; seen < n; ++seen) {
        auto newline = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
        if (newline == std::string_view::npos)
            return std::string(text);
        start = newline;
    }
    return std::string(text.substr(start + 1));
}

void StreamTail::Write(std::string_view chunk) {
    // A chunk as large as the bound replaces everything with its last kMaxBytes bytes, so a single
    // write can never grow the buffer past the bound.
    if (chunk.size() >= kMaxBytes) {
        text_.assign(chunk.substr(chunk.size() - kMaxBytes));
        dropped_ = true;
        return;
    }
    text_.append(chunk);
    // Dropping in halves keeps appends amortised constant and the buffer under three times the bound.
    if (text_.size() > 2 * kMaxBytes) {
        text_.erase(0, text_.size() - kMaxBytes);
        dropped_ = true;
    }
}

// Trims the buffer to kMaxBytes, and once anything was cut drops the partial first line. When the
// only line feed is the last byte, the text is kept as it stands, so something is still reported.
std::string StreamTail::Text() const {
    std::string_view kept = text_;
    bool cut = dropped_;
    if (kept.size() > kMaxBytes) {
        kept.remove_prefix(kept.size() - kMaxBytes);
        cut = true;
    }
    // The first line was cut somewhere in its middle.
    if (auto newline = kept.find('\n'); cut && newline != std::string_view::npos && newline + 1 < kept.size())
        kept.remove_prefix(newline + 1);
    return std::string(kept);
}

// The checks go in this order: a failed wait, then an unsuccessful exit status, then a failed
// drain. A clean exit whose output could not be read to the end still counts as a failure.
std::optional<glyphwick::Error> ProcessFailure(const Result<process::ExitStatus>& exit,
                                               const Result<process::DrainEnd>& drained) {
    if (!exit)
        return exit.error();
    if (!exit->Success())
        return glyphwick::Error(exit->Text());
    if (!drained)
        return drained.error();
    return std::nullopt;
}

void ReadyReader::line(std::string_view text) {
    // onReady_ runs before ready_ is set, so the held problems are delivered right after it,
    // within the same line.
    if (text == kReadySentinel) {
        if (onReady_)
            onReady_();
        ready_ = true;
    } else if (text.starts_with(kWarningMarker)) {
        warning(text::TrimSpace(text.substr(kWarningMarker.size())));
    }
    // Problems met before the window showed are told once it has.
    for (; ready_ && delivered_ < seen_.size(); ++delivered_)
        if (onWarning_)
            onWarning_(seen_[delivered_]);
}

void ReadyReader::warning(std::string_view payload) {
    // The wrapper writes a JSON string; a line the script printed itself counts as it stands.
    auto decoded = Json::parse(payload, nullptr, false);
    std::string message = decoded.is_string() ? decoded.get<std::string>() : std::string(payload);
    message = std::string(text::TrimSpace(message));
    // Empty, duplicate and over-limit messages are dropped; with kMaxWarnings 20, the 21st
    // distinct problem and every later one are ignored.
    if (message.empty() || seen_.size() >= kMaxWarnings || std::ranges::find(seen_, message) != seen_.end())
        return;
    seen_.push_back(std::move(message));
}

Runner::Runner(env::RuntimeLocations& locations, SceneLauncher& launcher, KillFn kill)
    : locations_(locations), launcher_(launcher), kill_(std::move(kill)) {}

Runner::~Runner() {
    Shutdown();
}

void Runner::prepare() {
    // The first run of a runtime prepares its font cache: seconds that must not be spent holding the lock.
    if (auto runtimeDir = locations_.RuntimeDir())
        launcher_.Prepare(*runtimeDir);
}

// Run is RunReplacingScene without the wait: a run already going refuses the start, and the id is
// discarded.
Result<void> Runner::Run(RunTarget target, Request request) {
    prepare();
    std::unique_lock lock(mu_);
    TRY(start(lock, std::move(target), std::move(request)));
    return {};
}

Result<RunId> Runner::RunReplacingScene(RunTarget target, Request request, std::stop_token stop) {
    prepare();
    std::unique_lock lock(mu_);
    // start stores runDir_ in absolute form, so relative and absolute spellings of the same folder
    // match here. An empty sceneDir never matches an active run and falls through to start's
    // refusal.
    const auto dir = target.sceneDir.empty() ? stdfs::path() : stdfs::absolute(target.sceneDir);
    // Looping rechecks after each wake, because another caller may have started the same scene
    // before this thread got the lock back. stopping_ keeps a stop already under way from being
    // signalled twice.
    while (running_ && !shutDown_ && runDir_ == dir) {
        if (!stopping_)
            TRY(stopLocked());
        if (!idle_.wait(lock, stop, [&] { return !running_ || shutDown_; }))
            return Fail("stopped while waiting for the scene's earlier run to end");
    }
    return start(lock, std::move(target), std::move(request));
}

Result<RunId> Runner::start(std::unique_lock<std::mutex>& lock, RunTarget target, Request request) {
    if (shutDown_)
        return Fail("the runner has shut down");
    // The busy refusal carries kBusyErrorKind so callers can tell it from a script failure.
    if (running_)
        return Fail(glyphwick::Error("a python script is already running", {}, std::string(kBusyErrorKind)));
    auto runtimeDir = TRY(locations_.RuntimeDir());
    if (target.sceneDir.empty())
        return Fail(fmt::format("no scene directory for {}", text::Quote(target.scene)));
    const auto sceneDir = stdfs::absolute(target.sceneDir);
    // Spawning under the lock keeps "running" and "has a process" one state: Stop and Shutdown always
    // find the process of an active run.
    auto started = TRY(launcher_.Start(runtimeDir, sceneDir, kRunWrapper));
    auto child = std::move(started.child);
    running_ = true;
    stopping_ = false;
    pid_ = child.Pid();
    // The pre-increment makes the first id 1, so 0 is never a run's id.
    const RunId id = ++runId_;
    runDir_ = sceneDir;
    // The lock is released for OnStart, so the callback may call back into the runner, as the
    // class allows.
    lock.unlock();

    if (request.OnStart)
        request.OnStart();

    // The thread starts after OnStart so that OnStart comes first; under the lock so Shutdown finds it.
    lock.lock();
    // The new thread owns the previous watcher and joins it first. The member is empty only until
    // this assignment, and only one finished thread is ever left for Shutdown to join.
    watcher_ = std::jthread([this, previous = std::move(watcher_), child = std::move(child),
                             confined = started.confined, request = std::move(request)](std::stop_token stop) mutable {
        if (previous.joinable())
            previous.join();
        watch(stop, std::move(child), confined, request);
    });
    return id;
}

void Runner::watch(std::stop_token stop, process::Child child, bool confined, const Request& request) {
    ReadyReader ready(request.OnReady, request.onWarning);
    StreamTail stderrTail;
    // Drain returns once both streams end or the stop token fires, which Shutdown's request_stop
    // does.
    auto drained = child.Drain([&](std::string_view c) { ready.Write(c); },
                               [&](std::string_view c) { stderrTail.Write(c); }, stop);
    ready.Finish();
    // Ended by a stop request (Shutdown) rather than by the script: the kill may have failed, so end
    // it here. After the script's own end, whatever it left in its group goes with it.
    (void)child.KillGroup();
    // The run is finished before the child is reaped, and a stop kills under the lock, so a stop can
    // never signal a reused pid.
    (void)child.WaitExited();
    const bool stopped = finishRun();
    auto exit = child.Wait();
    if (exit)
        *exit = confinement::ScriptExit(*exit, confined);

    const auto processError = ProcessFailure(exit, drained);

    // A run that was asked to stop reports OnStop even though its kill makes the exit status a
    // failure.
    if (stopped) {
        if (request.OnStop)
            request.OnStop();
    } else if (processError) {
        if (request.OnError) {
            const std::string tail = stderrTail.Text();
            std::string_view err = text::TrimSpace(tail);
            // The error type is detected from the trimmed standard error, the traceback is its
            // last 15 lines, and processError is kept as Err.
            request.OnError(RunError{DetectErrorType(err, processError), TailLines(err, kTracebackLines), processError});
        }
    } else if (request.OnFinish) {
        request.OnFinish();
    }
}

// Clears the run under the lock, wakes RunReplacingScene waiters and Shutdown, and tells watch
// whether the end came from a stop request.
bool Runner::finishRun() {
    std::lock_guard lock(mu_);
    bool wasStopping = stopping_;
    running_ = false;
    stopping_ = false;
    pid_ = -1;
    runDir_.clear();
    idle_.notify_all();
    return wasStopping;
}

Result<bool> Runner::Stop() {
    // The kill is a signal, not a helper process, so it is sent under the lock: the exit waiter cannot
    // finish the run and reap the child in between, which would make a stop racing the script's own
    // end fail with "no such process" or signal a reused pid.
    std::lock_guard lock(mu_);
    return stopLocked();
}

Result<bool> Runner::StopRun(RunId id) {
    std::lock_guard lock(mu_);
    // runId_ names the latest run, so an older id answers false without signalling. A matching id
    // whose run has ended also answers false, from stopLocked.
    if (id != runId_)
        return false;
    return stopLocked();
}

Result<bool> Runner::stopLocked() {
    if (!running_ || pid_ <= 0)
        return false;
    // stopping_ is set before the signal so that watch credits the end to the stop. On a failed
    // kill it is cleared, so the script's own later end is reported as a finish or an error.
    stopping_ = true;
    auto killed = kill_(pid_);
    if (!killed) {
        stopping_ = false;
        return Fail(killed.error());
    }
    return true;
}

bool Runner::IsRunning() {
    std::lock_guard lock(mu_);
    return running_;
}

void Runner::Shutdown() {
    std::unique_lock lock(mu_);
    shutDown_ = true;
    idle_.notify_all();
    if (running_ && pid_ > 0)
        (void)kill_(pid_);
    // request_stop ends the watcher's Drain even when the kill failed or the process ignores it.
    watcher_.request_stop();
    // From a callback of the last run its own thread cannot be joined here; the destructor joins it.
    if (watcher_.get_id() == std::this_thread::get_id())
        return;
    // The thread is moved out and joined without the lock, because its finishRun needs mu_ and
    // would otherwise never return.
    std::jthread watcher = std::move(watcher_);
    lock.unlock();
    if (watcher.joinable())
        watcher.join();
}

}  // namespace glyphwick::runner
