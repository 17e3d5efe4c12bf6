#pragma once
// Where the teacher left the main window: read at start, written when the window closes
// (config/window.json). Only the app's start-up and shutdown touch it; not shared between threads.

#include <filesystem>
#include <optional>

#include "core/result.h"
#include "platform/windowmetrics/window_metrics.h"

namespace glyphwick::app {

struct WindowPlacement {
    windowmetrics::Rect rect;  // the size and position when not maximised
    bool maximised = false;
};

// Nothing when there is no file, or it is not a placement this program wrote (a start then uses the
// computed size; a damaged file is simply replaced at the next close).
std::optional<WindowPlacement> LoadWindowPlacement(const std::filesystem::path& file);
Status SaveWindowPlacement(const std::filesystem::path& file, const WindowPlacement& placement);

}  // namespace glyphwick::app
