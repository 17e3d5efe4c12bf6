#pragma once
// The zoom helper of screening: a process of our own (glyphwick-zoom) that magnifies the screen
// around the pointer and lets the presenter draw over it, driven by two hot-key messages to its
// window of class "ZoomItOwner". Also the right-click menu that offers both.
//
// Thread-safety: every operation may be called from any thread. One mutex guards the helper process
// and the two mode flags (the system's view of the helper, corrected from the modes the helper
// publishes on its window, since Escape ends a mode there); it is held while the helper is started or
// killed, never while a message is sent, the helper's window is read or the menu is shown.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace glyphwick::screeningzoom {

inline constexpr long kLiveZoomHotkey = 23041;  // 0x5A01
inline constexpr long kDrawHotkey = 23042;      // 0x5A02
// The client message type the helper answers; data.l[0] holds the hot-key id.
inline constexpr const char* kHotkeyMessage = "_GLYPHWICK_ZOOM_HOTKEY";
inline constexpr const char* kHelperClass = "ZoomItOwner";
// CARDINAL on the helper's window: bit 0 live zoom, bit 1 pen.
inline constexpr const char* kModesProperty = "_GLYPHWICK_ZOOM_MODES";

// $APPDATA, else $XDG_CONFIG_HOME, else ~/.config; then zoomit/settings.json.
Result<std::filesystem::path> SettingsPath();
// No hot keys of its own (the system sends messages), pen width 5; keys sorted, no final line feed.
std::string SettingsText();
// Where the helper may be: under the application root, then beside the program.
std::vector<std::filesystem::path> HelperCandidates(const std::filesystem::path& appRoot,
                                                    const std::filesystem::path& programDir);

class Zoom {
public:
    explicit Zoom(std::vector<std::filesystem::path> candidates);
    ~Zoom();
    Zoom(const Zoom&) = delete;
    Zoom& operator=(const Zoom&) = delete;

    // Starts the helper unless it runs or none was found; without a helper zoom stays unavailable.
    Status EnsureStarted();
    Status Stop();
    Status ToggleLiveZoom();
    Status ToggleDraw();
    // Leaves the pen when it is active; true when that was sent.
    bool ExitDraw();
    bool LiveZoomActive();
    bool DrawActive();
    pid_t HelperPid();
    // Shows the menu at the pointer: "livezoom-on", "livezoom-off", "draw-toggle", or "" for none.
    std::string ShowContextMenu(std::stop_token stop = {});

private:
    Status send(long hotkey);
    // Takes the helper's own word for its modes where it gives one: Escape ends a mode in the helper.
    void syncModes();

    std::vector<std::filesystem::path> candidates_;
    std::mutex mu_;
    std::optional<std::filesystem::path> helperPath_;
    bool helperMissing_ = false;
    pid_t pid_ = -1;
    std::uint64_t generation_ = 0;
    bool liveZoomActive_ = false;
    bool drawActive_ = false;
    std::jthread watcher_;
};

}  // namespace glyphwick::screeningzoom
