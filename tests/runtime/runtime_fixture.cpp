/*
 * Unpacks the runtime archive once into a build-tree directory named after the archive's size and
 * modification time, and gives tests a fixture that runs its interpreter in a scene-like
 * environment. Runtime() keeps the result of unpackShared for the rest of the process, and
 * unpackShared takes a file lock so parallel test processes share one copy. RuntimeTest::SetUp
 * fails the test when that result carries an error. RunEnvironment and Python then build the
 * child's environment and command line from the unpacked root and the test's application root.
 */
#include "runtime_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace glyphwick::testing {

std::filesystem::path RuntimeArchivePath() {
    return std::filesystem::path(GLYPHWICK_SOURCE_DIR) / "resources" / "runtime" / "runtime.7z";
}

ChildResult Unpack(const std::filesystem::path& archive, const std::filesystem::path& dir) {
    // -y answers 7za's prompts with yes so it never waits on input; the output directory is joined
    // to -o with no space, as 7za reads that switch.
    return RunChild({"7za", "x", archive.string(), "-o" + dir.string(), "-y", "-bsp1"});
}

namespace {

// Holds an exclusive lock on a file for its lifetime, so parallel test processes unpack only once.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Copying is deleted because two copies would close the same descriptor twice.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

UnpackedRuntime unpackShared() {
    UnpackedRuntime out;
    const auto archive = RuntimeArchivePath();
    struct stat st {};
    // A missing or non-regular archive is reported through error with an empty root, before any
    // directory or lock is made.
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.error = "runtime archive missing: " + archive.string() + " (make it with tools/build-runtime)";
        return out;
    }
    const auto base = std::filesystem::path(GLYPHWICK_BINARY_DIR) / "runtime-unpacked";
    std::filesystem::create_directories(base);
    // The lock is held to the end of the function, so the check, the clean-up and the unpack below
    // run in one process at a time.
    FileLock lock(base / ".lock");

    // The key changes whenever the archive's size or modification time does: size 1048576 with
    // mtime 100 s and 42 ns gives 1048576-100.42.
    const std::string key = std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
    const auto dir = base / key;
    out.root = dir / "runtime";
    // A copy already unpacked for this archive is used as is, without unpacking.
    if (std::filesystem::is_directory(out.root))
        return out;

    // Copies of older archives go; a copy is renamed into place only once complete.
    for (const auto& entry : std::filesystem::directory_iterator(base))
        if (entry.is_directory())
            std::filesystem::remove_all(entry.path());
    // Unpacking goes into key.partial and is renamed to key only after 7za exits with 0, so a
    // directory named key only comes from a finished unpack.
    const auto partial = base / (key + ".partial");
    ChildResult r = Unpack(archive, partial / "runtime");
    if (r.exitCode != 0) {
        out.error = "7za failed with exit code " + std::to_string(r.exitCode) + ":\n" + r.output;
        // On failure the root set above is cleared and the 7za output goes into error.
        out.root.clear();
        return out;
    }
    std::filesystem::rename(partial, dir);
    return out;
}

}  // namespace

const UnpackedRuntime& Runtime() {
    // unpackShared runs once per process, on the first call, and its result, failure included, is
    // returned by every later call.
    static const UnpackedRuntime runtime = unpackShared();
    return runtime;
}

void RuntimeTest::SetUp() {
    // ASSERT ends SetUp on an unpack error, so root_ is never set from a failed result.
    ASSERT_TRUE(Runtime().error.empty()) << Runtime().error;
    root_ = Runtime().root;
}

EnvChanges RuntimeTest::RunEnvironment(const EnvChanges& extra) const {
    const auto home = app_.Path() / "home";
    const auto plugins = Rt("Lib/site-packages/PyQt5/Qt5/plugins");
    // The XDG base directory rules expect the runtime directory to exist with mode 0700; it is
    // made before any child runs.
    std::filesystem::create_directories(home / ".runtime");
    ::chmod((home / ".runtime").c_str(), 0700);
    // PATH puts the Qt bin directory first; when this process has no PATH the rest falls back to
    // /usr/bin:/bin.
    const char* path = std::getenv("PATH");
    EnvChanges env = {
        {"MPLBACKEND", "Qt5Agg"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", (plugins / "platforms").string()},
        {"QT_PLUGIN_PATH", plugins.string()},
        {"PATH", Rt("Lib/site-packages/PyQt5/Qt5/bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"HOME", home.string()},
        {"MPLCONFIGDIR", (home / "mpl").string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_RUNTIME_DIR", (home / ".runtime").string()},
        // Runs must not write byte code into the shared tree; it is compiled when the archive is built.
        {"PYTHONDONTWRITEBYTECODE", "1"},
        {"PYTHONPATH", std::nullopt},
        {"PYTHONHOME", std::nullopt},
        {"PYTHONSTARTUP", std::nullopt},
    };
    // Each entry of extra is assigned by name after the defaults, so extra replaces any default of
    // the same name.
    for (const auto& [name, value] : extra)
        env[name] = value;
    return env;
}

ChildResult RuntimeTest::Python(const std::string& script, const std::vector<std::string>& args,
                                const EnvChanges& extra) const {
    // The script follows -c and args follow the script, so inside the script they appear as
    // sys.argv[1:].
    std::vector<std::string> argv = {Rt("bin/python3").string(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, RunEnvironment(extra), app_.Path());
}

}  // namespace glyphwick::testing
