/*
 * Builds the confined command that runs a scene's script with the runtime's Python, then starts it
 * by forking from the warm interpreter or by spawning it cold. Command resolves the interpreter
 * and checks the script. It then fills a confinement::Scope with the work folder, the read-only
 * runtime, the environment and the private font-list files, and confinement_ turns that scope into
 * a Launch. Start builds on Command and tries the warm path first. fontCache prepares matplotlib's
 * font list once per runtime stamp, under mu_ within the process and a file lock across processes,
 * and both cold runs and the warm interpreter's own launch reuse it. Warm and Prepare give
 * WarmInterpreter a target keyed by the runtime stamp plus the display.
 */
#include "runner/scene_launcher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/fs.h"
#include "layout/scene_files.h"
#include "runner/python_command.h"
#include "scriptsafety/scriptsafety.h"

namespace glyphwick::runner {

namespace stdfs = std::filesystem;

namespace {

// Upper bound on the sandboxed import that builds the font list; past it the build counts as
// failed and the cache stays unprepared.
constexpr std::chrono::seconds kFontCacheTimeout{180};
// Written last in the cache folder and holds the stamp the folder was built for; a missing or
// different stamp makes fontCache wipe and rebuild the folder.
constexpr const char* kStampName = "runtime.stamp";

// matplotlib's configuration and cache folder inside the sandbox: writable (private), with the
// prepared font list shown in it read-only.
const stdfs::path kPrivateMplDir = stdfs::path(confinement::kPrivateHome) / ".config/matplotlib";

std::vector<stdfs::path> fontLists(const stdfs::path& dir);

}  // namespace

// Joins device, inode, size and modification time (seconds and nanoseconds) of the interpreter and
// of matplotlib's __init__.py, each entry ended by ';', so a replaced or rewritten file changes
// the stamp.
std::string RuntimeStamp(const stdfs::path& runtimeDir, const stdfs::path& interpreter) {
    std::string out;
    for (const auto& path : {interpreter, runtimeDir / "Lib/site-packages/matplotlib/__init__.py"}) {
        struct stat st{};
        // Any unreadable file makes the whole stamp empty rather than partial; warmKey passes the
        // empty stamp on, Warm then starts nothing, and fontCache does not trust a stored stamp
        // file.
        if (::stat(path.c_str(), &st) != 0)
            return {};
        out += fmt::format("{}.{}.{}.{}.{};", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return out;
}

namespace {

// Only regular files named fontlist-*.json directly in dir count; a missing or unreadable folder
// gives an empty list, which fontCache reads as not built.
std::vector<stdfs::path> fontLists(const stdfs::path& dir) {
    std::vector<stdfs::path> files;
    auto entries = fs::ListDir(dir);
    if (!entries)
        return files;
    for (const auto& entry : *entries) {
        auto name = entry.path().filename().string();
        if (name.starts_with("fontlist-") && name.ends_with(".json") && entry.is_regular_file())
            files.push_back(entry.path());
    }
    return files;
}

}  // namespace

stdfs::path FontCacheDir(const stdfs::path& runtimeDir) {
    // Runtimes reached through a link (tests link one runtime into many roots) share one cache.
    std::error_code ec;
    // Resolves links where it can, so linked runtimes map to one cache; if resolution fails, the
    // path is only normalised lexically.
    auto dir = stdfs::weakly_canonical(runtimeDir, ec);
    if (ec)
        dir = runtimeDir.lexically_normal();
    // A trailing separator leaves an empty filename, so '/srv/rt/' becomes '/srv/rt' and both
    // spellings give '/srv/rt.cache/matplotlib'.
    if (!dir.has_filename())
        dir = dir.parent_path();
    return dir.parent_path() / (dir.filename().string() + ".cache") / "matplotlib";
}

Result<confinement::Launch> SceneLauncher::Command(const stdfs::path& runtimeDir, const stdfs::path& sceneDir,
                                                   std::string_view wrapper, std::vector<std::string> extraEnv) {
    // A missing interpreter or a script that the safety check rejects ends here, before any
    // sandbox is described.
    auto command = TRY(ResolvePythonCommand(runtimeDir));
    const auto dir = stdfs::absolute(sceneDir);
    const auto script = layout::SceneScript(dir);
    TRY(scriptsafety::ValidateFile(script));

    // Only a confined run gets the fixed PATH, the private matplotlib folder and the prepared font
    // lists, because that folder exists only inside the sandbox.
    const bool confined = confinement_.Status().Confined;
    confinement::Scope scope;
    scope.WorkDir = dir;
    scope.ReadOnly = {stdfs::absolute(runtimeDir)};
    const char* inheritedPath = std::getenv("PATH");
    scope.Env = BuildPythonEnv(stdfs::absolute(runtimeDir),
                               confined ? "/usr/local/bin:/usr/bin:/bin" : (inheritedPath ? inheritedPath : ""));
    if (confined) {
        scope.Env.push_back("MPLCONFIGDIR=" + kPrivateMplDir.string());
        // On a runtime's first run this can block for the whole font-list build, because fontCache
        // holds mu_ and the file lock while it builds.
        for (const auto& file : fontCache(stdfs::absolute(runtimeDir), command.Interpreter))
            scope.PrivateFiles.emplace_back(file, kPrivateMplDir / file.filename());
    }
    scope.Env.insert(scope.Env.end(), std::make_move_iterator(extraEnv.begin()),
                     std::make_move_iterator(extraEnv.end()));

    auto args = command.Args;
    // The command line becomes python [Args] -c wrapper main.py, so the wrapper sees the script
    // path after '-c' in sys.argv.
    args.insert(args.end(), {"-c", std::string(wrapper), script.string()});
    return confinement_.Command(scope, command.Interpreter, std::move(args));
}

Result<Started> SceneLauncher::Start(const stdfs::path& runtimeDir, const stdfs::path& sceneDir,
                                     std::string_view wrapper, std::vector<std::string> extraEnv, int passFd) {
    // Command runs even when the run will be forked, so the warm path gets the same safety check
    // and the same environment as a cold start.
    auto launch = TRY(Command(runtimeDir, sceneDir, wrapper, std::move(extraEnv)));
    if (launch.Confined && warmWanted()) {
        // The warm child gets exactly what the cold interpreter would: its arguments after the
        // wrapper and its environment.
        auto command = TRY(ResolvePythonCommand(runtimeDir));
        // args holds only what follows the wrapper on a cold command line, which is the script
        // path.
        WarmRun run{stdfs::absolute(sceneDir), std::string(wrapper), {layout::SceneScript(stdfs::absolute(sceneDir)).string()},
                    launch.Options.env.value_or(std::vector<std::string>{}), passFd};
        // Any refused fork (not ready, another runtime, a scene outside the root, a broken socket)
        // falls through to a cold spawn of the same launch.
        auto child = warm_.Fork(warmKey(stdfs::absolute(runtimeDir), command.Interpreter), run);
        if (child) {
            ++warmStarts_;
            return Started{std::move(*child), true, true};
        }

    }
    // passFd is set only for the cold spawn; the warm path sent it along in the fork request
    // instead.
    launch.Options.passFd = passFd;
    auto child = TRY(process::Child::Spawn(launch.Options));
    ++coldStarts_;
    return Started{std::move(child), launch.Confined, false};
}

// Example: stamp S with DISPLAY ':0' gives 'Sdisplay=:0', and with DISPLAY unset gives
// 'Sdisplay='; an empty stamp stays empty, so Warm starts nothing.
std::string SceneLauncher::warmKey(const stdfs::path& runtimeDir, const stdfs::path& interpreter) {
    // The warm sandbox shows the display it was started with: another display needs another one.
    auto stamp = RuntimeStamp(runtimeDir, interpreter);
    const char* display = std::getenv("DISPLAY");
    return stamp.empty() ? stamp : stamp + "display=" + (display ? display : "");
}

// Checks the conditions in warmWanted's order before asking for the warm interpreter's state; Off
// (no target yet) falls through to the waiting text.
SceneLauncher::WarmStatus SceneLauncher::WarmStartStatus() {
    if (!settings_.warmStarts)
        return {false, "已关闭（config/run-settings.json）"};
    if (settings_.scenesRoot.empty() || !confinement_.Status().Confined)
        return {false, "未启用：这台电脑不能隔离场景进程"};
    switch (warm_.CurrentState()) {
    case WarmInterpreter::State::Ready:
        return {true, "已就绪（已预载 numpy、matplotlib、PyQt5）"};
    case WarmInterpreter::State::GaveUp:
        return {false, "未启用：预热的解释器反复退出"};
    case WarmInterpreter::State::Starting:
        return {false, "准备中"};
    case WarmInterpreter::State::Off:
        break;
    }
    return {false, "等待 Runtime 就绪"};
}

// Warm starts need all three: the setting, a scenes root to hold the warm interpreter to, and a
// confining machine.
bool SceneLauncher::warmWanted() {
    return settings_.warmStarts && !settings_.scenesRoot.empty() && confinement_.Status().Confined;
}

// Does nothing when the interpreter can't be resolved or the stamp is empty; the launch closure
// captures this and runs on warm_'s thread, which is joined first because warm_ is the last member
// and so is destroyed first.
void SceneLauncher::Warm(const stdfs::path& runtimeDir) {
    if (!warmWanted())
        return;
    auto command = ResolvePythonCommand(runtimeDir);
    if (!command)
        return;
    const auto dir = stdfs::absolute(runtimeDir);
    auto stamp = warmKey(dir, command->Interpreter);
    if (stamp.empty())
        return;
    warm_.Start(WarmTarget{dir, std::move(stamp), stdfs::absolute(settings_.scenesRoot).lexically_normal(),
                           [this, dir] { return warmLaunch(dir); }});
}

// Like Command's confined scope, but it works in the scenes root, is Nested, and runs the warm
// program with the root as its argument; it may build the font cache on the warm thread.
Result<process::Options> SceneLauncher::warmLaunch(const stdfs::path& runtimeDir) {
    auto command = TRY(ResolvePythonCommand(runtimeDir));
    const auto root = stdfs::absolute(settings_.scenesRoot).lexically_normal();
    TRY(fs::CreateDirectories(root));
    confinement::Scope scope;
    scope.WorkDir = root;
    scope.ReadOnly = {runtimeDir};
    scope.Nested = true;
    scope.Env = BuildPythonEnv(runtimeDir, "/usr/local/bin:/usr/bin:/bin");
    scope.Env.push_back("MPLCONFIGDIR=" + kPrivateMplDir.string());
    // Nothing may start a thread before the forks: BLAS libraries start their pools at load.
    for (const char* name : {"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "MKL_NUM_THREADS=1"})
        scope.Env.emplace_back(name);
    for (const auto& file : fontCache(runtimeDir, command.Interpreter))
        scope.PrivateFiles.emplace_back(file, kPrivateMplDir / file.filename());
    auto args = command.Args;
    args.insert(args.end(), {"-c", std::string(WarmInterpreterScript()), root.string()});
    auto launch = TRY(confinement_.Command(scope, command.Interpreter, std::move(args)));
    // If the machine stops confining between warmWanted and this point, the result is an error,
    // which life reports as a start that never became ready.
    if (!launch.Confined)
        return Fail("warm starts need a confined machine");
    return launch.Options;
}

bool SceneLauncher::UnconfinedAllowed() {
    return unconfinedAllowed_ || confinement_.Status().Confined;
}

// Builds the font cache in the caller's thread, which is the slow part, then leaves the warm start
// to the background.
void SceneLauncher::Prepare(const stdfs::path& runtimeDir) {
    if (!confinement_.Status().Confined)
        return;
    if (auto command = ResolvePythonCommand(runtimeDir))
        (void)fontCache(stdfs::absolute(runtimeDir), command->Interpreter);
    Warm(runtimeDir);
}

// Reuses results at two levels: the in-memory copy when the stamp is unchanged, else the on-disk
// folder when its stamp file matches and it holds at least one list; otherwise it wipes the folder
// and rebuilds it by importing matplotlib.font_manager in a sandbox.
std::vector<stdfs::path> SceneLauncher::fontCache(const stdfs::path& runtimeDir, const stdfs::path& interpreter) {
    std::lock_guard lock(mu_);
    const auto stamp = RuntimeStamp(runtimeDir, interpreter);
    if (fontCache_ && fontCache_->stamp == stamp)
        return fontCache_->files;
    const auto dir = FontCacheDir(runtimeDir);
    // Another process on the same runtime (a second program, parallel tests) may be making it too.
    std::error_code ec;
    // If the folder or the lock file can't be made, the work goes on without the cross-process
    // lock.
    stdfs::create_directories(dir.parent_path(), ec);
    fs::UniqueFd lockFd(::open((dir.parent_path() / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The lock is held until lockFd closes at return, so a second process waits here and then
    // finds the matching stamp already written.
    if (lockFd.get() >= 0)
        while (::flock(lockFd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    auto stored = fs::ReadFileIfExists(dir / kStampName);
    auto files = fontLists(dir);
    // A missing stamp file reads as an empty optional, which never equals the stamp; a runtime
    // whose stamp moved from A to B finds A stored and is rebuilt.
    if (stamp.empty() || !stored || *stored != std::optional<std::string>(stamp) || files.empty()) {
        // Made by the runtime itself in a sandbox like a run's, so its paths are the ones a run sees;
        // a failure leaves runs to build their own list in their private folder (slower, still right).
        files.clear();
        auto made = [&]() -> Status {
            TRY(fs::RemoveAll(dir));
            TRY(fs::CreateDirectories(dir));
            confinement::Scope scope;
            scope.WorkDir = dir;
            scope.ReadOnly = {runtimeDir};
            scope.Env = {"MPLCONFIGDIR=" + dir.string()};
            // Isolated mode (-I) keeps user site packages and PYTHON* variables out, so
            // MPLCONFIGDIR alone steers matplotlib to write into the cache folder.
            auto launch = TRY(confinement_.Command(scope, interpreter, {"-I", "-c", "import matplotlib.font_manager"}));
            launch.Options.timeout = kFontCacheTimeout;
            auto output = TRY(process::RunToEnd(launch.Options));
            if (output.timedOut || !output.exit.Success())
                return Fail(fmt::format("{}: {}", output.timedOut ? "timed out" : output.exit.Text(), output.err));
            // The stamp is written only after a successful import, so an interrupted build leaves
            // no stamp and the next call rebuilds.
            TRY(fs::WriteFile(dir / kStampName, stamp));
            return {};
        }();
        if (made)
            files = fontLists(dir);
        else
            std::fprintf(stderr, "glyphwick: matplotlib font cache not prepared: %s\n", made.error().Message().c_str());
    }
    // Stored even when empty, so a failed build is not retried in this process until the stamp
    // changes.
    fontCache_ = FontCache{stamp, files};
    return files;
}

}  // namespace glyphwick::runner
