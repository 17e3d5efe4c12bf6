#pragma once
// The native window lives in a module of its own (glyphwick-window.so beside the executable) that only
// window mode loads, so serve mode never maps GTK, WebKitGTK and what they pull in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/page_assets.h"
#include "shell/shell.h"

namespace glyphwick::shell::window {

inline constexpr std::string_view kModuleFile = "glyphwick-window.so";

struct WorkArea {
    int width = 0;
    int height = 0;
};

// A rectangle on the desktop in logical pixels.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the window stands: its rectangle when not maximised, and whether it is maximised.
struct Placement {
    ScreenRect rect;
    bool maximised = false;
};

struct WindowOptions {
    std::string title;
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    // Where the window was left last time (already fitted to today's monitors); width and height
    // above apply when there is none.
    std::optional<Placement> placement{};
    // Told, on the main thread, where the window stands when it closes.
    std::function<void(const Placement&)> onClosePlacement{};
    // Where the web view keeps local storage and its caches (inside the installation).
    std::filesystem::path dataDir;
    // The page's files; the executable holds them, the module only serves them.
    std::function<std::optional<PageAsset>(std::string_view urlPath)> findAsset;
};

// What the module offers. Both sides come from one build, so C++ types cross the boundary; the
// version guards against a module left over from another build.
struct Api {
    int version = 0;
    // Opens the display; fails when there is none.
    Status (*init)() = nullptr;
    // The work area of the monitor holding (0, 0), else the primary one, in logical pixels; 0 x 0
    // when neither can be read. Needs init.
    WorkArea (*primaryWorkArea)() = nullptr;
    // The work areas of every monitor, in desktop coordinates (logical pixels). Needs init.
    std::vector<ScreenRect> (*workAreas)() = nullptr;
    // Shows the window, hands the backend its shell (Startup), runs until the window closes or
    // requestQuit, then calls Shutdown and joins every call still running.
    Status (*runWindow)(Backend& backend, const WindowOptions& options) = nullptr;
    // Closes the window from any thread (the signal path); nothing happens when no window runs.
    void (*requestQuit)() = nullptr;
    // The start-up error box; false when no display could be opened (nothing was shown).
    bool (*showStartupError)(std::string_view title, std::string_view text) = nullptr;
};

inline constexpr int kApiVersion = 2;
inline constexpr const char* kEntryPoint = "glyphwick_window_api";
using EntryPoint = const Api* (*)();

// Loads the module beside the running executable once; later calls return the same answer.
Result<const Api*> Load();
// Loads the module at path (tests, and Load itself).
Result<const Api*> LoadFrom(const std::filesystem::path& path);

// The start-up error box when the module loads and a display opens, else the title and text on
// standard error (followed by why the module could not be loaded).
void ShowStartupError(std::string_view title, std::string_view text);

}  // namespace glyphwick::shell::window
