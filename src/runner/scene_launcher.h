#pragma once
// Starts every Python process that runs a scene's script (runs, the AI workflow's and cards' checks,
// screening slides and rehearsal): the runtime's interpreter in isolated mode, confined to the scene's
// folder, with matplotlib's font cache prepared once per runtime and shown to each run read-only.
// Thread-safe: the font cache is prepared under a lock; a run waits for a preparation in progress.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/confinement/confinement.h"

namespace glyphwick::runner {

class SceneLauncher {
public:
    explicit SceneLauncher(confinement::Confinement& confinement) : confinement_(confinement) {}

    // The scene's main.py, checked by the script safety check, run by `python -I -c wrapper main.py`
    // in the scene folder; extraEnv entries come last and win.
    Result<confinement::Launch> Command(const std::filesystem::path& runtimeDir, const std::filesystem::path& sceneDir,
                                        std::string_view wrapper, std::vector<std::string> extraEnv = {});

    // Makes what Command needs for this runtime ahead of time (the font cache: seconds, once per
    // runtime), so callers can do it outside their own locks.
    void Prepare(const std::filesystem::path& runtimeDir);

    confinement::Availability Confinement() { return confinement_.Status(); }

    // Code the teacher did not write (the AI's attempts) runs unconfined only once the teacher has
    // agreed, once per program start; true when confined or agreed.
    bool UnconfinedAllowed();
    void AllowUnconfined() { unconfinedAllowed_ = true; }

private:
    // The files of matplotlib's font cache for this runtime (empty when it could not be made).
    std::vector<std::filesystem::path> fontCache(const std::filesystem::path& runtimeDir,
                                                 const std::filesystem::path& interpreter);

    confinement::Confinement& confinement_;
    std::atomic<bool> unconfinedAllowed_ = false;
    std::mutex mu_;
    struct FontCache {
        std::string stamp;
        std::vector<std::filesystem::path> files;
    };
    std::optional<FontCache> fontCache_;  // guarded by mu_
};

// Where the font cache of a runtime lives: beside the runtime, so a rebuild never counts it as part
// of the runtime's files.
std::filesystem::path FontCacheDir(const std::filesystem::path& runtimeDir);

}  // namespace glyphwick::runner
