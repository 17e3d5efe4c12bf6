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

constexpr std::chrono::seconds kFontCacheTimeout{180};
constexpr const char* kStampName = "runtime.stamp";

// matplotlib's configuration and cache folder inside the sandbox: writable (private), with the
// prepared font list shown in it read-only.
const stdfs::path kPrivateMplDir = stdfs::path(confinement::kPrivateHome) / ".config/matplotlib";

// Identity, size and time of the files a font cache depends on: a rebuilt runtime changes them.
std::string runtimeStamp(const stdfs::path& runtimeDir, const stdfs::path& interpreter) {
    std::string out;
    for (const auto& path : {interpreter, runtimeDir / "Lib/site-packages/matplotlib/__init__.py"}) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0)
            return {};
        out += fmt::format("{}.{}.{}.{}.{};", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return out;
}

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
    auto dir = stdfs::weakly_canonical(runtimeDir, ec);
    if (ec)
        dir = runtimeDir.lexically_normal();
    if (!dir.has_filename())
        dir = dir.parent_path();
    return dir.parent_path() / (dir.filename().string() + ".cache") / "matplotlib";
}

Result<confinement::Launch> SceneLauncher::Command(const stdfs::path& runtimeDir, const stdfs::path& sceneDir,
                                                   std::string_view wrapper, std::vector<std::string> extraEnv) {
    auto command = TRY(ResolvePythonCommand(runtimeDir));
    const auto dir = stdfs::absolute(sceneDir);
    const auto script = layout::SceneScript(dir);
    TRY(scriptsafety::ValidateFile(script));

    const bool confined = confinement_.Status().Confined;
    confinement::Scope scope;
    scope.WorkDir = dir;
    scope.ReadOnly = {stdfs::absolute(runtimeDir)};
    const char* inheritedPath = std::getenv("PATH");
    scope.Env = BuildPythonEnv(stdfs::absolute(runtimeDir),
                               confined ? "/usr/local/bin:/usr/bin:/bin" : (inheritedPath ? inheritedPath : ""));
    if (confined) {
        scope.Env.push_back("MPLCONFIGDIR=" + kPrivateMplDir.string());
        for (const auto& file : fontCache(stdfs::absolute(runtimeDir), command.Interpreter))
            scope.PrivateFiles.emplace_back(file, kPrivateMplDir / file.filename());
    }
    scope.Env.insert(scope.Env.end(), std::make_move_iterator(extraEnv.begin()),
                     std::make_move_iterator(extraEnv.end()));

    auto args = command.Args;
    args.insert(args.end(), {"-c", std::string(wrapper), script.string()});
    return confinement_.Command(scope, command.Interpreter, std::move(args));
}

bool SceneLauncher::UnconfinedAllowed() {
    return unconfinedAllowed_ || confinement_.Status().Confined;
}

void SceneLauncher::Prepare(const stdfs::path& runtimeDir) {
    if (!confinement_.Status().Confined)
        return;
    if (auto command = ResolvePythonCommand(runtimeDir))
        (void)fontCache(stdfs::absolute(runtimeDir), command->Interpreter);
}

std::vector<stdfs::path> SceneLauncher::fontCache(const stdfs::path& runtimeDir, const stdfs::path& interpreter) {
    std::lock_guard lock(mu_);
    const auto stamp = runtimeStamp(runtimeDir, interpreter);
    if (fontCache_ && fontCache_->stamp == stamp)
        return fontCache_->files;
    const auto dir = FontCacheDir(runtimeDir);
    // Another process on the same runtime (a second program, parallel tests) may be making it too.
    std::error_code ec;
    stdfs::create_directories(dir.parent_path(), ec);
    fs::UniqueFd lockFd(::open((dir.parent_path() / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lockFd.get() >= 0)
        while (::flock(lockFd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    auto stored = fs::ReadFileIfExists(dir / kStampName);
    auto files = fontLists(dir);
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
            auto launch = TRY(confinement_.Command(scope, interpreter, {"-I", "-c", "import matplotlib.font_manager"}));
            launch.Options.timeout = kFontCacheTimeout;
            auto output = TRY(process::RunToEnd(launch.Options));
            if (output.timedOut || !output.exit.Success())
                return Fail(fmt::format("{}: {}", output.timedOut ? "timed out" : output.exit.Text(), output.err));
            TRY(fs::WriteFile(dir / kStampName, stamp));
            return {};
        }();
        if (made)
            files = fontLists(dir);
        else
            std::fprintf(stderr, "glyphwick: matplotlib font cache not prepared: %s\n", made.error().Message().c_str());
    }
    fontCache_ = FontCache{stamp, files};
    return files;
}

}  // namespace glyphwick::runner
