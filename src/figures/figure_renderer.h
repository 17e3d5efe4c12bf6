#pragma once
// Figures out of a scene: its script run headless (Agg) and confined like any run, each figure it has
// drawn when it first calls plt.show() (or plt.pause(), or ends) saved as PNG, SVG or PDF and handed
// back as bytes on the process's standard output, so nothing is ever written into the scene's folder.
// What comes back is the output of code the teacher (or anyone) wrote: it is bounded and each file's
// format is checked before it is used.
// Thread-safe: every render is its own process, run on the calling thread; Shutdown stops them all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "env/locations.h"
#include "runner/scene_launcher.h"

namespace glyphwick::figures {

enum class Format { Png, Svg, Pdf };

// "png", "svg" or "pdf" (any case), else the error for the page.
Result<Format> ParseFormat(std::string_view text);
std::string_view Extension(Format format);  // "png", "svg", "pdf"

inline constexpr int kDefaultDpi = 300;
inline constexpr int kMinDpi = 72;
inline constexpr int kMaxDpi = 1200;
// The dpi when it lies in [kMinDpi, kMaxDpi], else the error for the page.
Result<int> CheckDpi(std::int64_t dpi);

inline constexpr std::string_view kMsgNoFigure = "这个场景没有画出图形";
inline constexpr std::chrono::seconds kRenderTimeout{60};

struct RenderRequest {
    std::filesystem::path sceneDir;
    Format format = Format::Png;
    int dpi = kDefaultDpi;           // PNG only; vector formats keep their own scale
    std::size_t maxFigures = 50;     // the first ones, in the order the script made them
};

// Width and height of a PNG's image, from its header; nullopt when the bytes are not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> PngSize(std::string_view bytes);
// Whether bytes look like a file of the format (signature and, for PNG, a sane header).
bool LooksLike(Format format, std::string_view bytes);

// Where the figures of one export go: the chosen path for one figure, else "stem-1.ext", "stem-2.ext", …
// beside it.
std::vector<std::filesystem::path> OutputPaths(const std::filesystem::path& chosen, std::size_t count);

// Writes each figure to its path atomically; answers the paths written.
Result<std::vector<std::filesystem::path>> WriteFigures(const std::filesystem::path& chosen,
                                                        const std::vector<std::string>& figures);

class Renderer {
public:
    Renderer(env::RuntimeLocations& locations, runner::SceneLauncher& launcher,
             std::chrono::milliseconds timeout = kRenderTimeout)
        : locations_(locations), launcher_(launcher), timeout_(timeout) {}

    // The figures' bytes, at least one. A script that fails answers the text a run's failure carries;
    // one that draws nothing answers kMsgNoFigure; past the timeout the render is killed.
    Result<std::vector<std::string>> Render(const RenderRequest& request);

    // Stops renders in progress (they answer an error) and refuses new ones.
    void Shutdown();

    // Everything the render process may write on standard output, figures included.
    static constexpr std::size_t kMaxOutputBytes = 192u << 20;

private:
    env::RuntimeLocations& locations_;
    runner::SceneLauncher& launcher_;
    const std::chrono::milliseconds timeout_;
    std::stop_source stop_;  // stop_source is thread-safe
};

// The text passed after "-c" for a render.
std::string_view RenderWrapperScript();

}  // namespace glyphwick::figures
