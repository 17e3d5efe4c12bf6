#pragma once
// The scene runner: runs one scene's main.py at a time under the runtime, reports when it started,
// when its figure window is about to show ("ready") and how it ended (finished, stopped or failed).

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/lines.h"
#include "core/result.h"
#include "env/locations.h"
#include "platform/process/process.h"
#include "runner/python_command.h"
#include "runner/scene_launcher.h"

namespace glyphwick::runner {

// A script that ended with an error: the Python exception name (or a fallback), the last 15 lines of
// standard error, and the process's own error (such as its exit status).
struct RunError {
    std::string Type;
    std::string Traceback;
    std::optional<glyphwick::Error> Err;
    // Type and traceback on two lines; else "Type: <process error>"; else Type.
    std::string Text() const;
};

// Why a finished child counts as failed, if it does: its wait failed, it ended with an error status,
// or its output could not be read to the end.
std::optional<glyphwick::Error> ProcessFailure(const Result<process::ExitStatus>& exit,
                                               const Result<process::DrainEnd>& drained);

// The callbacks of one run, each optional. OnStart runs inside Run; the rest come from the run's
// background thread, at most one of OnError, OnFinish and OnStop per run, after any OnReady.
// onWarning gets a problem met while the figure was drawn (an exception in drawing, a missing glyph
// or font, in one or two lines): only after OnReady (problems met earlier wait for it, and are
// dropped when the figure never shows), at most once per distinct text, before the run's end.
struct Request {
    std::function<void(const RunError&)> OnError;
    std::function<void()> OnFinish;
    std::function<void()> OnReady;
    std::function<void()> OnStart;
    std::function<void()> OnStop;
    std::function<void(std::string)> onWarning;
};

// The page's "run:failed" record; every key always present.
struct RunErrorPayload {
    std::string Filename;
    std::string ErrorType;
    std::string Traceback;
    std::string Error;
};
RunErrorPayload PayloadFor(std::string_view filename, const RunError& error);
RunErrorPayload PayloadFor(std::string_view filename, const glyphwick::Error& error);
OrderedJson ToJson(const RunErrorPayload& payload);

// The answer to a stop request from the page.
struct RunControlResult {
    bool Handled = false;
    std::string Message;
};
OrderedJson ToJson(const RunControlResult& result);

// Called with the runner's lock held (by Stop and Shutdown); must not call back into the runner.
using KillFn = std::function<Status(pid_t)>;

// What to run: the scene directory the caller resolved (and pinned); its script is layout::SceneScript
// of it. The name is only for messages.
struct RunTarget {
    std::string scene;
    std::filesystem::path sceneDir;
};

// Identifies one run of a runner; ids grow with each run and 0 is never one.
using RunId = std::uint64_t;

// Kind of the refusal because another run holds the runner, so callers can tell it from a bad script.
inline constexpr std::string_view kBusyErrorKind = "runner_busy";

// Thread-safe: every operation may be called from any thread, also from inside a run's callbacks (a
// callback may start the next run). Callbacks are never called with the runner's lock held.
class Runner {
public:
    Runner(env::RuntimeLocations& locations, SceneLauncher& launcher, KillFn kill = KillProcessTree);
    // Shutdown.
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts the scene's script; returns once the process has started or failed to. A script the
    // safety check refuses starts nothing and calls nothing. The run ends when its own process ends,
    // even if something it started still holds its output; what is left of its process group is killed.
    Result<void> Run(RunTarget target, Request request);
    // As Run, answering the new run's id; a run of the same scene directory that still goes is stopped
    // first (its OnStop follows) and the new one starts once it has ended. A run of another scene is
    // left alone and refuses the start (kind kBusyErrorKind). A stop request ends the wait with an error.
    Result<RunId> RunReplacingScene(RunTarget target, Request request, std::stop_token stop);
    // true when a running process was asked to end; a failed kill leaves the run going.
    Result<bool> Stop();
    // As Stop, but only while the current run is the one named: a later run is never touched.
    Result<bool> StopRun(RunId id);
    bool IsRunning();
    // Kills the current run's process tree, stops and joins the run's thread (its last callback has
    // returned), and refuses later runs. For application exit; not from inside a callback.
    void Shutdown();

private:
    void prepare();
    Result<RunId> start(std::unique_lock<std::mutex>& lock, RunTarget target, Request request);
    Result<bool> stopLocked();
    void watch(std::stop_token stop, process::Child child, bool confined, const Request& request);
    bool finishRun();

    env::RuntimeLocations& locations_;
    SceneLauncher& launcher_;
    KillFn kill_;

    std::mutex mu_;
    bool running_ = false;
    bool stopping_ = false;
    bool shutDown_ = false;
    pid_t pid_ = -1;
    RunId runId_ = 0;              // the current or latest run
    std::filesystem::path runDir_;  // the current run's scene directory
    std::condition_variable_any idle_;
    // The latest run's thread; each run's thread first joins the one before it, so at most one
    // finished thread is ever left unjoined and Shutdown joins them all by joining this one.
    std::jthread watcher_;
};

// The text passed after "-c": patches pyplot.show to print the sentinel once, then runs the script
// named by its first argument as __main__.
std::string_view RunWrapperScript();

// The exception name from the last line of standard error that names one ("...Error"/"...Exception"),
// else the process error's text, else "PythonError".
std::string DetectErrorType(std::string_view stderrText, const std::optional<glyphwick::Error>& processError);

// The last n lines of text.
std::string TailLines(std::string_view text, std::size_t n);

// The end of a stream kept in bounded memory: at most kMaxBytes, starting at a line boundary unless a
// single line is longer than that. A script that warns on every frame of an animation writes without
// end; only its last lines are ever reported.
class StreamTail {
public:
    void Write(std::string_view chunk);
    // The kept text; whole lines only once something was dropped.
    std::string Text() const;
    std::size_t Capacity() const { return text_.capacity(); }

    static constexpr std::size_t kMaxBytes = 64 * 1024;

private:
    std::string text_;
    bool dropped_ = false;
};

// Splits standard output into lines, calls onReady for each sentinel line and onWarning for each
// distinct problem line (kWarningMarker), holding problems back until the first ready. Lines longer
// than 1 MiB are dropped (up to their line feed) so the pipe is always drained.
class ReadyReader {
public:
    explicit ReadyReader(std::function<void()> onReady, std::function<void(std::string)> onWarning = {})
        : onReady_(std::move(onReady)), onWarning_(std::move(onWarning)) {}
    ReadyReader(const ReadyReader&) = delete;  // the splitter calls back into this object
    ReadyReader& operator=(const ReadyReader&) = delete;
    void Write(std::string_view chunk) { lines_.Write(chunk); }
    void Finish() { lines_.Finish(); }  // the last line may lack a line feed

    static constexpr std::size_t kMaxLine = LineSplitter::kDefaultMaxLine;
    // Distinct problems reported per run; a script that meets a new one on every frame stops there.
    static constexpr std::size_t kMaxWarnings = 20;

private:
    void line(std::string_view text);
    void warning(std::string_view payload);
    std::function<void()> onReady_;
    std::function<void(std::string)> onWarning_;
    LineSplitter lines_{[this](std::string_view text) { line(text); }};
    bool ready_ = false;
    std::vector<std::string> seen_;  // in order; held back while !ready_
    std::size_t delivered_ = 0;
};

}  // namespace glyphwick::runner
