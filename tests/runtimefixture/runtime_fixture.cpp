/*
 * Gives the runtime manager and runner tests a shared unpacked runtime, one shared scene launcher,
 * and helpers that watch processes through /proc. SharedRuntime unpacks the archive into the build
 * tree under an flock and keeps it while a stamp of the archive's size and write time still
 * matches. SharedLauncher builds a confinement and a launcher once per process and, in warm mode,
 * readies the warm interpreter on that runtime, while a global test environment checks at the end
 * that warm starts were really used. The /proc helpers find, wait for and measure a run's
 * processes; a stub runtime and fake workspace directories stand in where tests need no real ones.
 */
#include "runtimefixture/runtime_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick::testing {

namespace stdfs = std::filesystem;

std::filesystem::path RuntimeArchive() {
    stdfs::path archive = stdfs::path(GLYPHWICK_SOURCE_DIR) / "resources/runtime/runtime.7z";
    // A missing archive throws instead of returning a path, so the caller's SetUp can turn it into
    // a test failure.
    if (!stdfs::exists(archive))
        throw std::runtime_error("runtime archive missing: " + archive.string() +
                                 " (make it with tools/build-runtime or scripts/build)");
    return archive;
}

void KeepMatplotlibOffHome() {
    const auto dir = stdfs::path(GLYPHWICK_BINARY_DIR) / "runtime-cache/matplotlib";
    stdfs::create_directories(dir);
    ::setenv("MPLCONFIGDIR", dir.c_str(), 1);
}

std::filesystem::path SharedRuntime() {
    const auto archive = RuntimeArchive();
    const auto cache = stdfs::path(GLYPHWICK_BINARY_DIR) / "runtime-cache";
    // Called before the lock is opened: it creates runtime-cache, as the parent of matplotlib,
    // which open below needs in order to make the lock file.
    KeepMatplotlibOffHome();
    // The stamp is the size and the last write time in the file clock's ticks, so touching or
    // replacing the archive forces a fresh unpack; size 1048576 with 7 ticks gives 1048576:7.
    const auto stamp = std::to_string(stdfs::file_size(archive)) + ":" +
                       std::to_string(stdfs::last_write_time(archive).time_since_epoch().count());
    const auto dir = cache / "runtime";

    // ctest runs each case in a process of its own, possibly in parallel: one unpacks, the rest wait.
    int lock = ::open((cache / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock the runtime cache");
    // Closing the descriptor releases the flock, on return and on a throw alike.
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};

    const auto stampFile = cache / "stamp";
    // bin/python3 is checked as well, so a tree that was removed or left half-made under a
    // matching stamp is unpacked again.
    if (stdfs::exists(stampFile) && ReadFile(stampFile) == stamp && stdfs::exists(dir / "bin/python3"))
        return dir;
    // The earlier tree goes first so files of an older archive do not mix into the new one.
    stdfs::remove_all(dir);
    auto out = process::RunToEnd(process::Command("7za", {"x", archive.string(), "-o" + dir.string(), "-y"}));
    if (!out || !out->exit.Success())
        throw std::runtime_error("cannot unpack the runtime archive: " + (out ? out->err + out->out : out.error().Message()));
    // The stamp is written only after 7za succeeds, so an unpack that fails or is interrupted
    // never leaves a new stamp beside a half-made tree.
    WriteFile(stampFile, stamp);
    return dir;
}

std::vector<pid_t> ProcessesIn(const std::filesystem::path& dir) {
    std::vector<pid_t> found;
    for (const auto& entry : stdfs::directory_iterator("/proc")) {
        std::error_code ec;
        // Processes that ended meanwhile, or whose cwd cannot be read, set ec and are skipped.
        auto cwd = stdfs::read_symlink(entry.path() / "cwd", ec);
        // Only an exact match counts: a process working in a subdirectory of dir is not found.
        if (!ec && cwd == dir)
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

bool NoneLeftIn(const std::filesystem::path& dir) {
    // Up to 500 rounds 10 ms apart, about five seconds plus whatever BecomesGone waits for each
    // pid.
    for (int i = 0; i < 500; ++i) {
        auto left = ProcessesIn(dir);
        bool gone = true;
        // BecomesGone is called before the && so every pid is waited on, even after one was not
        // gone.
        for (pid_t pid : left)
            gone = BecomesGone(pid) && gone;
        if (gone)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool WarmTestStarts() {
    const char* starts = std::getenv("GLYPHWICK_TEST_STARTS");
    // Only the exact value warm turns warm starts on.
    return starts && std::string_view(starts) == "warm";
}

namespace {

runner::SceneLauncher*& sharedLauncher() {
    // Set by SharedLauncher; it stays null in a test program that never asked for a launcher,
    // which the environment below takes as nothing to check.
    static runner::SceneLauncher* launcher = nullptr;
    return launcher;
}

// Under GLYPHWICK_TEST_STARTS=warm, a test program that started scenes must have forked some of them
// from the warm interpreter: the warm variants would otherwise pass on the cold path unnoticed.
class WarmStartsUsed : public ::testing::Environment {
public:
    void TearDown() override {
        auto* launcher = sharedLauncher();
        if (!WarmTestStarts() || !launcher)
            return;
        auto counts = launcher->Counts();
        // Only a program with cold starts and no warm start fails; a program with no starts at all
        // passes.
        if (counts.cold > 0 && counts.warm == 0)
            ADD_FAILURE() << "every one of " << counts.cold << " scene starts was cold under GLYPHWICK_TEST_STARTS=warm";
    }
};
// Registered during static initialisation, before the tests run; googletest takes ownership of the
// environment and calls TearDown after all tests.
[[maybe_unused]] auto* const kWarmStartsUsed = ::testing::AddGlobalTestEnvironment(new WarmStartsUsed);

}  // namespace

runner::SceneLauncher& SharedLauncher() {
    // confinement is declared first so it exists before the launcher is built from it.
    static confinement::Confinement confinement;
    static runner::SceneLauncher launcher(
        confinement, runner::SceneLauncher::Settings{.scenesRoot = WarmTestStarts() ? TestTempBase() : stdfs::path(),
                                                     .warmStarts = WarmTestStarts()});
    // The lambda runs once; if it throws, the static counts as not initialised and the next call
    // tries again.
    static const bool warmed = [] {
        // The pointer is published before warming, so the teardown check sees the launcher even if
        // warming fails.
        sharedLauncher() = &launcher;
        // Warm starts are prepared only when the machine can confine; otherwise the launcher stays
        // as built.
        if (WarmTestStarts() && launcher.Confinement().Confined) {
            EnsureXvfb();  // the warm sandbox shows the display it starts with
            launcher.Prepare(SharedRuntime());
            if (!launcher.WarmProcess().WaitReady(std::chrono::minutes(3)))
                throw std::runtime_error("the warm interpreter did not become ready");
        }
        return true;
    }();
    (void)warmed;
    return launcher;
}

Memory TreeMemory(pid_t root) {
    // Parents from /proc/<pid>/stat; a process belongs when root is among its ancestors.
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : stdfs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // Skips /proc entries that are not process ids.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos)
            continue;
        // The command name in parentheses may itself hold spaces or ')', so fields are read after
        // the last ')'; +2 steps over ') ' to the state letter, which the parent pid follows.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[std::stoi(name)] = parent;
    }
    Memory total;
    for (auto [pid, parent] : parents) {
        pid_t at = pid;
        // Walks up parents until root, pid 1 or an unknown parent (0): with root 100, pid 120
        // whose parent 110 has parent 100 is counted, a pid whose chain reaches 1 first is not,
        // and root itself counts.
        while (at > 1 && at != root)
            at = parents.contains(at) ? parents[at] : 0;
        if (at != root)
            continue;
        // A process that ended meanwhile gives an empty stream and adds nothing.
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string key;
            double kib = 0;
            fields >> key >> kib;
            // Only the exact keys Rss: and Pss: are summed, in the kB units smaps_rollup uses.
            if (key == "Rss:")
                total.rssKiB += kib;
            else if (key == "Pss:")
                total.pssKiB += kib;
        }
    }
    return total;
}

bool BecomesGone(pid_t pid) {
    // Up to 1000 checks 10 ms apart, about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        // Signal 0 only checks whether the pid can be signalled; a failure is taken as gone.
        if (::kill(pid, 0) != 0)
            return true;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        // A zombie has exited and only waits to be reaped, so state Z after the command name
        // counts as gone, as does a stat that cannot be read.
        if (!std::getline(in, stat) || stat.find(") Z ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void MakeStubRuntime(const std::filesystem::path& dir, const std::map<std::string, std::string>& initSources) {
    // The wrapper drops a leading -I, points PYTHONPATH at the stub site-packages and runs the
    // system interpreter with -S, so those stubs are what the scripts import.
    WriteFile(dir / "bin/python3",
              "#!/bin/sh\n"
              "# Isolated mode would ignore PYTHONPATH, through which the stubs are found.\n"
              "[ \"$1\" = -I ] && shift\n"
              "PYTHONPATH=\"$(dirname \"$0\")/../Lib/site-packages\" exec /usr/bin/python3.11 -S \"$@\"\n");
    stdfs::permissions(dir / "bin/python3", stdfs::perms(0755));
    // Only these four packages are written; keys of initSources that name any other package are
    // ignored.
    for (const char* package : {"numpy", "matplotlib", "scipy", "PyQt5"}) {
        auto it = initSources.find(package);
        WriteFile(dir / "Lib/site-packages" / package / "__init__.py", it == initSources.end() ? "" : it->second);
    }
    // These empty Qt directories make the plug-in and bin paths of a scene run's environment exist
    // in the stub tree.
    for (const char* sub : {"Lib/site-packages/PyQt5/Qt5/bin", "Lib/site-packages/PyQt5/Qt5/plugins/platforms"})
        stdfs::create_directories(dir / sub);
}

Result<std::filesystem::path> FakeWorkspaces::CurrentDir() {
    // currentCalls counts every call, failing ones too, so tests can check how often the directory
    // was asked for.
    ++currentCalls;
    std::error_code ec;
    // create_directories also succeeds when the directory exists, so later calls return the same
    // path.
    stdfs::create_directories(current, ec);
    if (ec)
        return Fail(Error::FromCode("mkdir", current.string(), ec));
    return current;
}

Result<layout::WorkspaceLease> FakeWorkspaces::Current() {
    auto dir = TRY(CurrentDir());
    // A shared lock on gate is taken and handed to the lease, so a test that locks gate
    // exclusively waits while the lease holds it.
    return layout::WorkspaceLease(dir.filename().string(), dir, std::shared_lock(gate));
}

Result<layout::WorkspaceLease> FakeWorkspaces::Lease(std::string_view name) {
    return layout::WorkspaceLease(std::string(name), TRY(WorkspaceDir(name)), std::shared_lock(gate));
}

Result<std::pair<std::string, std::filesystem::path>> FakeWorkspaces::ReserveWorkspaceImport(std::string_view) {
    // Always fails; these tests never import workspaces.
    return Fail("not used by these tests");
}

Result<std::filesystem::path> FakeWorkspaces::WorkspaceDir(std::string_view name) {
    // Named workspaces are siblings of current; the directory is not created here.
    return current.parent_path() / name;
}

}  // namespace glyphwick::testing
