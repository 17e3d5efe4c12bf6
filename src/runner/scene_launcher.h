#pragma once
// Starts every Python process that runs a scene's script (runs, the AI workflow's and cards' checks,
// screening slides and rehearsal): the runtime's interpreter in isolated mode, confined to the scene's
// folder, with matplotlib's font cache prepared once per runtime and shown to each run read-only.
// Where the machine confines and warm starts are on, runs of scenes under the scenes root are forked
// from a warm interpreter of the runtime (see warm_interpreter.h); anything else starts cold.
// Thread-safe: the font cache is prepared under a lock; a run waits for a preparation in progress.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/confinement/confinement.h"
#include "platform/process/process.h"
#include "runner/warm_interpreter.h"

namespace glyphwick::runner {

// A started scene process.
struct Started {
    process::Child child;
    bool confined = false;  // its exit status comes through the sandbox (see confinement::ScriptExit)
    bool warm = false;      // forked from the warm interpreter
};

class SceneLauncher {
public:
    struct Settings {
        // Where the scenes that may start warm lie (the workspaces' root); empty: every run starts cold.
        std::filesystem::path scenesRoot{};
        bool warmStarts = true;
    };
    explicit SceneLauncher(confinement::Confinement& confinement) : SceneLauncher(confinement, Settings{}) {}
    SceneLauncher(confinement::Confinement& confinement, Settings settings)
        : confinement_(confinement), settings_(std::move(settings)) {}

    // Starts the scene's script as Command describes it: forked from the warm interpreter when one is
    // ready for this runtime, else cold. passFd (when >= 0) is the script's descriptor 3 either way.
    Result<Started> Start(const std::filesystem::path& runtimeDir, const std::filesystem::path& sceneDir,
                          std::string_view wrapper, std::vector<std::string> extraEnv = {}, int passFd = -1);

    // The scene's main.py, checked by the script safety check, run by `python -I -c wrapper main.py`
    // in the scene folder; extraEnv entries come last and win.
    Result<confinement::Launch> Command(const std::filesystem::path& runtimeDir, const std::filesystem::path& sceneDir,
                                        std::string_view wrapper, std::vector<std::string> extraEnv = {});

    // Makes what Command needs for this runtime ahead of time (the font cache: seconds, once per
    // runtime), so callers can do it outside their own locks, and has the warm interpreter started
    // (in the background) for this runtime when none stands for it.
    void Prepare(const std::filesystem::path& runtimeDir);
    // As Prepare, all of it in the background: for the moment the runtime has become ready.
    void Warm(const std::filesystem::path& runtimeDir);

    // Whether runs start warm now, in the settings' words ("已就绪……", "准备中……", "已关闭……").
    struct WarmStatus {
        bool ready = false;
        std::string text;
    };
    WarmStatus WarmStartStatus();

    // How many processes Start has started each way.
    struct StartCounts {
        std::uint64_t warm = 0;
        std::uint64_t cold = 0;
    };
    StartCounts Counts() const { return {warmStarts_.load(), coldStarts_.load()}; }

    // The warm interpreter itself (the bench and tests wait for it and look at it).
    WarmInterpreter& WarmProcess() { return warm_; }

    confinement::Availability Confinement() { return confinement_.Status(); }

    // Code the teacher did not write (the AI's attempts) runs unconfined only once the teacher has
    // agreed, once per program start; true when confined or agreed.
    bool UnconfinedAllowed();
    void AllowUnconfined() { unconfinedAllowed_ = true; }

private:
    // The files of matplotlib's font cache for this runtime (empty when it could not be made).
    std::vector<std::filesystem::path> fontCache(const std::filesystem::path& runtimeDir,
                                                 const std::filesystem::path& interpreter);

    bool warmWanted();
    // What a warm interpreter stands for: the runtime's stamp and the display.
    static std::string warmKey(const std::filesystem::path& runtimeDir, const std::filesystem::path& interpreter);
    // The warm interpreter's start, for this runtime: confined like a run, holding the scenes root.
    Result<process::Options> warmLaunch(const std::filesystem::path& runtimeDir);

    confinement::Confinement& confinement_;
    const Settings settings_;
    std::atomic<bool> unconfinedAllowed_ = false;
    std::atomic<std::uint64_t> warmStarts_ = 0;
    std::atomic<std::uint64_t> coldStarts_ = 0;
    std::mutex mu_;
    struct FontCache {
        std::string stamp;
        std::vector<std::filesystem::path> files;
    };
    std::optional<FontCache> fontCache_;  // guarded by mu_
    WarmInterpreter warm_;  // last: stopped first
};

// Identity, size and time of the files that change when the runtime is unpacked or rebuilt; empty
// when they cannot be read.
std::string RuntimeStamp(const std::filesystem::path& runtimeDir, const std::filesystem::path& interpreter);

// Where the font cache of a runtime lives: beside the runtime, so a rebuild never counts it as part
// of the runtime's files.
std::filesystem::path FontCacheDir(const std::filesystem::path& runtimeDir);

}  // namespace glyphwick::runner
