/*
 * Reports whether the default root window carries an _OB_THEME property, and frees whatever data
 * Xlib returned.
 */
#include "platform/x11wm/openbox_ready.h"

#include <X11/Xlib.h>

namespace glyphwick::testing {

bool OpenboxThemeLoaded(Display* dpy) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_OB_THEME", False), 0, 64, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    if (data)
        XFree(data);
    // Xlib leaves the type as None, which is zero, when the property is absent.
    return type != 0;
}

}  // namespace glyphwick::testing
