#include "runner/runner.h"

#include <thread>

#include <fmt/format.h>

#include "core/text.h"
#include "layout/scene_files.h"
#include "scriptsafety/scriptsafety.h"

namespace glyphwick::runner {

namespace {

constexpr std::size_t kTracebackLines = 15;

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
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
)py";

// A scene name is one directory entry of the workspace; anything that would step elsewhere is refused.
Status checkSceneName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return Fail(fmt::format("invalid scene name: {}", text::Quote(name)));
    return {};
}

}  // namespace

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

void ReadyReader::Write(std::string_view chunk) {
    while (!chunk.empty()) {
        auto newline = chunk.find('\n');
        auto piece = chunk.substr(0, newline);
        if (!skipping_) {
            line_.append(piece);
            if (line_.size() > kMaxLine) {
                line_.clear();
                skipping_ = true;
            }
        }
        if (newline == std::string_view::npos)
            return;
        line();
        chunk.remove_prefix(newline + 1);
    }
}

void ReadyReader::Finish() {
    line();
}

void ReadyReader::line() {
    if (!skipping_ && text::TrimSpace(line_) == kReadySentinel && onReady_)
        onReady_();
    line_.clear();
    skipping_ = false;
}

Runner::Runner(layout::WorkspaceDirs& workspaces, env::RuntimeLocations& locations, KillFn kill)
    : workspaces_(workspaces), locations_(locations), kill_(std::move(kill)) {}

Runner::~Runner() {
    Shutdown();
    std::unique_lock lock(mu_);
    threadsDone_.wait(lock, [&] { return threads_ == 0; });
}

Result<void> Runner::Run(std::string_view sceneName, Request request) {
    std::unique_lock lock(mu_);
    if (running_)
        return Fail("a python script is already running");
    auto runtimeDir = TRY(locations_.RuntimeDir());
    auto command = TRY(ResolvePythonCommand(runtimeDir));
    auto workspaceDir = TRY(workspaces_.CurrentDir());
    TRY(checkSceneName(sceneName));
    const auto sceneDir = std::filesystem::absolute(workspaceDir / sceneName);
    const auto script = layout::SceneScript(sceneDir);
    TRY(scriptsafety::ValidateFile(script));

    auto args = command.Args;
    args.insert(args.end(), {"-c", std::string(kRunWrapper), script.string()});
    // Spawning under the lock keeps "running" and "has a process" one state: Stop and Shutdown always
    // find the process of an active run.
    process::Options options;
    options.program = command.Interpreter;
    options.args = std::move(args);
    options.workDir = sceneDir;
    options.env = process::MergeEnv(BuildPythonEnv(runtimeDir));
    auto child = TRY(process::Child::Spawn(options));
    running_ = true;
    stopping_ = false;
    pid_ = child.Pid();
    ++threads_;
    lock.unlock();

    if (request.OnStart)
        request.OnStart();
    std::thread(&Runner::watch, this, std::move(child), std::move(request)).detach();
    return {};
}

void Runner::watch(process::Child child, Request request) {
    ReadyReader ready(request.OnReady);
    std::string stderrText;
    auto drained = child.Drain([&](std::string_view c) { ready.Write(c); },
                               [&](std::string_view c) { stderrText.append(c); });
    ready.Finish();
    // The run is finished before the child is reaped, and a stop kills under the lock, so a stop can
    // never signal a reused pid.
    (void)child.WaitExited();
    const bool stopped = finishRun();
    auto exit = child.Wait();

    std::optional<glyphwick::Error> processError;
    if (!exit)
        processError = exit.error();
    else if (!exit->Success())
        processError = glyphwick::Error(exit->Text());
    else if (!drained)
        processError = drained.error();

    if (stopped) {
        if (request.OnStop)
            request.OnStop();
    } else if (processError) {
        if (request.OnError) {
            std::string_view err = text::TrimSpace(stderrText);
            request.OnError(RunError{DetectErrorType(err, processError), TailLines(err, kTracebackLines), processError});
        }
    } else if (request.OnFinish) {
        request.OnFinish();
    }

    std::lock_guard lock(mu_);
    --threads_;
    threadsDone_.notify_all();
}

bool Runner::finishRun() {
    std::lock_guard lock(mu_);
    bool wasStopping = stopping_;
    running_ = false;
    stopping_ = false;
    pid_ = -1;
    return wasStopping;
}

Result<bool> Runner::Stop() {
    // The kill is a signal, not a helper process, so it is sent under the lock: the exit waiter cannot
    // finish the run and reap the child in between, which would make a stop racing the script's own
    // end fail with "no such process" or signal a reused pid.
    std::lock_guard lock(mu_);
    if (!running_ || pid_ <= 0)
        return false;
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
    std::lock_guard lock(mu_);
    if (running_ && pid_ > 0)
        (void)kill_(pid_);
}

}  // namespace glyphwick::runner
