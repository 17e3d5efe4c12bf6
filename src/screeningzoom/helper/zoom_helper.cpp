// glyphwick-zoom: live zoom around the pointer (the wheel sets the factor) and a pen over the screen,
// switched on and off by two hot-key messages to its window of class "ZoomItOwner". Its one key is
// Escape while a mode is on, which leaves the mode (and does nothing else). It ends when the program
// that started it ends: the descriptor named by GLYPHWICK_LIFELINE_FD reads end of file then. The picture is taken when a mode starts: without a compositing manager a window cannot
// see what lies beneath itself, so the zoom follows the pointer over that picture.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr long kLiveZoom = 23041;
constexpr long kDraw = 23042;

struct Helper {
    Display* dpy = nullptr;
    Window root = 0, owner = 0, overlay = 0;
    int width = 0, height = 0;
    XImage* shot = nullptr;   // the screen when the mode started
    XImage* frame = nullptr;  // what the overlay shows
    GC gc = nullptr, pen = nullptr;
    bool zoom = false, draw = false, drawing = false;
    double factor = 2.0;
    int px = 0, py = 0, lastX = 0, lastY = 0;
    int penWidth = 5;
    std::vector<XSegment> strokes;  // in screen coordinates
};

int penWidthFromSettings() {
    std::string dir;
    if (const char* a = std::getenv("APPDATA"); a && *a)
        dir = a;
    else if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        dir = x;
    else if (const char* h = std::getenv("HOME"))
        dir = std::string(h) + "/.config";
    std::ifstream in(dir + "/zoomit/settings.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto at = text.find("\"penWidth\"");
    if (at == std::string::npos)
        return 5;
    at = text.find(':', at);
    int width = at == std::string::npos ? 5 : std::atoi(text.c_str() + at + 1);
    return std::clamp(width, 1, 40);
}

void render(Helper& h) {
    if (!h.frame)
        return;
    if (h.zoom) {
        // Nearest-neighbour magnification of the picture around the pointer, kept inside the screen.
        const double f = h.factor;
        const int vw = static_cast<int>(h.width / f), vh = static_cast<int>(h.height / f);
        const int left = std::clamp(h.px - vw / 2, 0, std::max(0, h.width - vw));
        const int top = std::clamp(h.py - vh / 2, 0, std::max(0, h.height - vh));
        for (int y = 0; y < h.height; ++y) {
            const int sy = std::min(h.height - 1, top + static_cast<int>(y / f));
            for (int x = 0; x < h.width; ++x)
                XPutPixel(h.frame, x, y, XGetPixel(h.shot, std::min(h.width - 1, left + static_cast<int>(x / f)), sy));
        }
    } else {
        std::memcpy(h.frame->data, h.shot->data, static_cast<size_t>(h.shot->bytes_per_line) * h.height);
    }
    XPutImage(h.dpy, h.overlay, h.gc, h.frame, 0, 0, 0, 0, h.width, h.height);
    if (!h.strokes.empty())
        XDrawSegments(h.dpy, h.overlay, h.pen, h.strokes.data(), static_cast<int>(h.strokes.size()));
    XFlush(h.dpy);
}

// Escape, with any modifiers, wherever the focus is.
void grabEscape(Helper& h, bool on) {
    const KeyCode escape = XKeysymToKeycode(h.dpy, XK_Escape);
    if (on)
        XGrabKey(h.dpy, escape, AnyModifier, h.root, True, GrabModeAsync, GrabModeAsync);
    else
        XUngrabKey(h.dpy, escape, AnyModifier, h.root);
}

void hide(Helper& h) {
    if (h.overlay) {
        grabEscape(h, false);
        XUngrabPointer(h.dpy, CurrentTime);
        XDestroyWindow(h.dpy, h.overlay);
        h.overlay = 0;
    }
    if (h.frame)
        XDestroyImage(h.frame);
    if (h.shot)
        XDestroyImage(h.shot);
    h.frame = h.shot = nullptr;
    h.strokes.clear();
    h.drawing = false;
}

void show(Helper& h) {
    if (h.overlay)
        return;
    h.shot = XGetImage(h.dpy, h.root, 0, 0, h.width, h.height, AllPlanes, ZPixmap);
    h.frame = XGetImage(h.dpy, h.root, 0, 0, h.width, h.height, AllPlanes, ZPixmap);
    if (!h.shot || !h.frame) {
        hide(h);
        return;
    }
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask;
    h.overlay = XCreateWindow(h.dpy, h.root, 0, 0, h.width, h.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(h.dpy, h.overlay);
    grabEscape(h, true);
    Window r = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(h.dpy, h.root, &r, &child, &h.px, &h.py, &wx, &wy, &mask);
}

// The modes as the program reads them: bit 0 zoom, bit 1 pen. A mode may end here (Escape), not only
// through the program's messages.
void publish(Helper& h) {
    const long modes = (h.zoom ? 1 : 0) | (h.draw ? 2 : 0);
    XChangeProperty(h.dpy, h.owner, XInternAtom(h.dpy, "_GLYPHWICK_ZOOM_MODES", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&modes), 1);
}

void update(Helper& h) {
    if (!h.zoom && !h.draw)
        hide(h);
    else {
        show(h);
        render(h);
    }
    publish(h);
}

}  // namespace

int main() {
    Helper h;
    h.dpy = XOpenDisplay(nullptr);
    if (!h.dpy)
        return 1;
    h.root = DefaultRootWindow(h.dpy);
    h.width = DisplayWidth(h.dpy, DefaultScreen(h.dpy));
    h.height = DisplayHeight(h.dpy, DefaultScreen(h.dpy));
    h.penWidth = penWidthFromSettings();
    h.owner = XCreateSimpleWindow(h.dpy, h.root, -10, -10, 1, 1, 0, 0, 0);
    XClassHint hint{const_cast<char*>("glyphwick-zoom"), const_cast<char*>("ZoomItOwner")};
    XSetClassHint(h.dpy, h.owner, &hint);
    publish(h);
    h.gc = XCreateGC(h.dpy, h.root, 0, nullptr);
    h.pen = XCreateGC(h.dpy, h.root, 0, nullptr);
    XSetForeground(h.dpy, h.pen, 0xE53935);
    XSetLineAttributes(h.dpy, h.pen, static_cast<unsigned>(h.penWidth), LineSolid, CapRound, JoinRound);
    const Atom hotkey = XInternAtom(h.dpy, "_GLYPHWICK_ZOOM_HOTKEY", False);
    int lifeline = -1;
    if (const char* fd = std::getenv("GLYPHWICK_LIFELINE_FD"); fd && *fd)
        lifeline = std::atoi(fd);
    XFlush(h.dpy);
    for (;;) {
        if (!XPending(h.dpy)) {
            pollfd fds[2] = {{ConnectionNumber(h.dpy), POLLIN, 0}, {lifeline, POLLIN, 0}};
            if (poll(fds, lifeline >= 0 ? 2 : 1, -1) < 0)
                continue;
            if (lifeline >= 0 && fds[1].revents) {
                char byte = 0;
                if (read(lifeline, &byte, 1) <= 0) {
                    hide(h);
                    XCloseDisplay(h.dpy);
                    _exit(0);  // nothing left to tidy: the process and its memory go together
                }
            }
            if (!XPending(h.dpy))
                continue;
        }
        XEvent e;
        XNextEvent(h.dpy, &e);
        switch (e.type) {
            case KeyPress:
                if (XLookupKeysym(&e.xkey, 0) == XK_Escape && (h.zoom || h.draw)) {
                    h.zoom = h.draw = false;
                    update(h);
                }
                break;
            case ClientMessage:
                if (e.xclient.message_type == hotkey) {
                    if (e.xclient.data.l[0] == kLiveZoom) {
                        h.zoom = !h.zoom;
                        h.draw = false;
                        hide(h);  // a new picture for the new mode
                    } else if (e.xclient.data.l[0] == kDraw) {
                        h.draw = !h.draw;
                    }
                    update(h);
                }
                break;
            case Expose:
                if (h.overlay && e.xexpose.count == 0)
                    render(h);
                break;
            case MotionNotify: {
                while (XCheckTypedWindowEvent(h.dpy, h.overlay, MotionNotify, &e)) {
                }
                if (h.draw && h.drawing) {
                    h.strokes.push_back(XSegment{static_cast<short>(h.lastX), static_cast<short>(h.lastY),
                                                 static_cast<short>(e.xmotion.x), static_cast<short>(e.xmotion.y)});
                    XDrawSegments(h.dpy, h.overlay, h.pen, &h.strokes.back(), 1);
                    h.lastX = e.xmotion.x;
                    h.lastY = e.xmotion.y;
                } else if (h.zoom && !h.draw) {
                    h.px = e.xmotion.x;
                    h.py = e.xmotion.y;
                    render(h);
                }
                break;
            }
            case ButtonPress:
                if (e.xbutton.button == Button1 && h.draw) {
                    h.drawing = true;
                    h.lastX = e.xbutton.x;
                    h.lastY = e.xbutton.y;
                } else if (h.zoom && !h.draw && (e.xbutton.button == Button4 || e.xbutton.button == Button5)) {
                    h.factor = std::clamp(h.factor + (e.xbutton.button == Button4 ? 0.25 : -0.25), 1.0, 8.0);
                    render(h);
                }
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1)
                    h.drawing = false;
                break;
            default:
                break;
        }
    }
}
