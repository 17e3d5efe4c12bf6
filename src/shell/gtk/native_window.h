#pragma once
// The native shell: a frameless GTK window whose WebKitGTK view shows the embedded page from the
// glyphwick://app/ scheme; calls come in through a script message handler, events go out as script.

#include <filesystem>
#include <string>

#include "core/result.h"
#include "shell/shell.h"

namespace glyphwick::shell::gtk {

// Opens the display; fails when there is none.
Status Init();

struct WorkArea {
    int width = 0;
    int height = 0;
};
// The work area (monitor minus panels) of the monitor holding the point (0, 0), else the primary
// monitor, in logical pixels; 0 x 0 when neither can be read. Needs Init.
WorkArea PrimaryWorkArea();

struct WindowOptions {
    std::string title;
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    // Where the web view keeps local storage and its caches (inside the installation).
    std::filesystem::path dataDir;
};

// Shows the window, hands the backend its shell (Startup), runs until the window closes or
// RequestQuit, then calls Shutdown and waits for calls still running.
Status RunWindow(Backend& backend, const WindowOptions& options);

// Closes the window from any thread (the signal path); nothing happens when no window runs.
void RequestQuit();

}  // namespace glyphwick::shell::gtk
