#pragma once
// Whether openbox has finished starting: kept apart because Xlib's macros clash with the test framework.

typedef struct _XDisplay Display;

namespace glyphwick::testing {

// True once openbox has published its theme on the root window, which it does after loading its
// configuration and just before it starts managing windows.
bool OpenboxThemeLoaded(Display* dpy);

}  // namespace glyphwick::testing
