#pragma once
// The native shell: a frameless GTK window whose WebKitGTK view shows the embedded page from the
// glyphwick://app/ scheme; calls come in through a script message handler, events go out as script.
// Built into the window module (shell/window); the executable reaches it only through that module.

#include <vector>

#include "core/result.h"
#include "shell/shell.h"
#include "shell/window/window_module.h"

namespace glyphwick::shell::gtk {

using window::WindowOptions;
using window::Placement;
using window::ScreenRect;
using window::WorkArea;

Status Init();
WorkArea PrimaryWorkArea();
std::vector<ScreenRect> WorkAreas();
// After the window has closed every call is answered at once with an error and no call thread
// starts; Shutdown runs, and every call thread is joined before this returns. A file dialog or an
// address being opened at that moment is abandoned, so neither can hold the exit.
Status RunWindow(Backend& backend, const WindowOptions& options);
void RequestQuit();

}  // namespace glyphwick::shell::gtk
