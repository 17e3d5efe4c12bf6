#pragma once
// Runtime trees and fakes for the tests of the runtime manager and the runner.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "env/locations.h"
#include "layout/dirs.h"
#include "runner/scene_launcher.h"

namespace glyphwick::testing {

// The built runtime archive (resources/runtime/runtime.7z of the source tree). Throws, failing the
// test, when it is missing: the runtime tests never run against anything else.
std::filesystem::path RuntimeArchive();

// The archive unpacked once per build (under a lock, re-unpacked when the archive changes); tests
// read it and never change it. Also keeps matplotlib off $HOME.
std::filesystem::path SharedRuntime();

// One launcher for every test of a test program: scenes run confined wherever the machine can confine,
// as in the program. Under GLYPHWICK_TEST_STARTS=warm (the ".warm" variants of a test program) scenes
// under TestTempBase() are forked from a warm interpreter, which is ready before this returns.
runner::SceneLauncher& SharedLauncher();
bool WarmTestStarts();

// matplotlib keeps its font cache under $HOME; this points it (MPLCONFIGDIR) into the build tree.
void KeepMatplotlibOffHome();

// A small runtime of stub packages: bin/python3 runs the system's interpreter without its site
// packages, so only the stubs import. Each package's __init__.py is empty unless given.
void MakeStubRuntime(const std::filesystem::path& dir, const std::map<std::string, std::string>& initSources = {});

// Whether a killed process is gone within a few seconds. It lets go of its pipes just before it becomes
// a zombie, so a caller that saw the pipes close may still find it; an orphan that init has not reaped
// yet counts as gone.
bool BecomesGone(pid_t pid);

// Processes of this machine working in dir: a run's processes, whatever pid namespace they are in.
std::vector<pid_t> ProcessesIn(const std::filesystem::path& dir);
// Whether every process working in dir is gone within a few seconds.
bool NoneLeftIn(const std::filesystem::path& dir);

// Resident and proportional memory of a process and all its descendants (from smaps_rollup).
struct Memory {
    double rssKiB = 0;
    double pssKiB = 0;
};
Memory TreeMemory(pid_t root);

// Locations fixed by the test.
struct FixedLocations final : env::RuntimeLocations {
    std::filesystem::path runtime, archive, extractor, temp;
    Result<std::filesystem::path> RuntimeDir() override { return runtime; }
    Result<std::filesystem::path> RuntimeArchivePath() override { return archive; }
    Result<std::filesystem::path> RuntimeExtractorPath() override { return extractor; }
    Result<std::filesystem::path> RuntimeTempDir() override { return temp; }
};

// One workspace directory, created on first use (the runtime manager's EnsureReady settles it).
struct FakeWorkspaces final : layout::WorkspaceDirs {
    std::filesystem::path current;
    int currentCalls = 0;
    layout::WorkspaceGate gate;
    Result<layout::WorkspaceLease> Current() override;
    Result<layout::WorkspaceLease> Lease(std::string_view name) override;
    Result<std::filesystem::path> CurrentDir() override;
    Result<std::pair<std::string, std::filesystem::path>> ReserveWorkspaceImport(std::string_view) override;
    Result<std::filesystem::path> WorkspaceDir(std::string_view name) override;
};

}  // namespace glyphwick::testing
