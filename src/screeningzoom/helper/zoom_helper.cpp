// glyphwick-zoom: live zoom around the pointer and a pen over the screen, switched on and off by two
// hot-key messages to its window of class "ZoomItOwner". Its one key is Escape while a mode is on,
// which leaves the mode (and does nothing else). It ends when the program that started it ends: the
// descriptor named by GLYPHWICK_LIFELINE_FD reads end of file then.
// The zoom is live: every frame (60 a second) it reads the windows beneath its overlay, which the
// Composite extension keeps in pixmaps of their own while the overlay covers them, so a slider or an
// animation goes on moving. It magnifies about the pointer (the point under the pointer stays where it
// is), and its overlay takes no input, so clicks and the wheel reach the figure at the very point the
// presenter sees; Ctrl+wheel sets the factor. The pen takes the mouse (a right-click leaves it).
// Without Composite the zoom shows the screen as it was when the mode started.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr long kLiveZoom = 23041;
constexpr long kDraw = 23042;

constexpr int kFrameMillis = 16;  // about the display's rate

struct Helper {
    Display* dpy = nullptr;
    Window root = 0, owner = 0, overlay = 0;
    int width = 0, height = 0;
    bool composite = false;   // windows beneath can be read while covered
    Pixmap scene = 0;         // what lies beneath the overlay, at screen size
    Picture scenePic = 0, overlayPic = 0;
    GC gc = nullptr, pen = nullptr;
    bool zoom = false, draw = false, drawing = false;
    double factor = 2.0;
    int px = 0, py = 0, lastX = 0, lastY = 0;
    int penWidth = 5;
    unsigned long frames = 0;       // published, so a bench can read the redraw rate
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

// The windows beneath the overlay over the area that the frame shows, bottom to top, into the scene.
void readScene(Helper& h, int left, int top, int w, int h2) {
    XSetForeground(h.dpy, h.gc, BlackPixel(h.dpy, DefaultScreen(h.dpy)));
    XFillRectangle(h.dpy, h.scene, h.gc, left, top, static_cast<unsigned>(w), static_cast<unsigned>(h2));
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(h.dpy, h.root, &r, &parent, &children, &n))
        return;
    for (unsigned i = 0; i < n; ++i) {
        if (children[i] == h.overlay || children[i] == h.owner)
            continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(h.dpy, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        const int wx = a.x + a.border_width, wy = a.y + a.border_width;
        const int x0 = std::max(left, wx), y0 = std::max(top, wy);
        const int x1 = std::min(left + w, wx + a.width), y1 = std::min(top + h2, wy + a.height);
        if (x0 >= x1 || y0 >= y1)
            continue;
        XCopyArea(h.dpy, children[i], h.scene, h.gc, x0 - wx, y0 - wy, static_cast<unsigned>(x1 - x0),
                  static_cast<unsigned>(y1 - y0), x0, y0);
    }
    if (children)
        XFree(children);
}

void render(Helper& h) {
    if (!h.overlay)
        return;
    // About the pointer: screen point p shows at p itself, so a click lands where it is seen.
    const double f = h.zoom ? h.factor : 1.0;
    const double left = h.px - h.px / f, top = h.py - h.py / f;
    if (h.composite) {
        const int l = static_cast<int>(left), t = static_cast<int>(top);
        readScene(h, l, t, std::min(h.width - l, static_cast<int>(h.width / f) + 2),
                  std::min(h.height - t, static_cast<int>(h.height / f) + 2));
    }
    XTransform m{{{XDoubleToFixed(1 / f), 0, XDoubleToFixed(left)},
                  {0, XDoubleToFixed(1 / f), XDoubleToFixed(top)},
                  {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(h.dpy, h.scenePic, &m);
    XRenderComposite(h.dpy, PictOpSrc, h.scenePic, None, h.overlayPic, 0, 0, 0, 0, 0, 0,
                     static_cast<unsigned>(h.width), static_cast<unsigned>(h.height));
    if (!h.strokes.empty())
        XDrawSegments(h.dpy, h.overlay, h.pen, h.strokes.data(), static_cast<int>(h.strokes.size()));
    ++h.frames;
    XChangeProperty(h.dpy, h.owner, XInternAtom(h.dpy, "_GLYPHWICK_ZOOM_FRAMES", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&h.frames), 1);
    XFlush(h.dpy);
}

// The zoom alone takes no input: clicks and the wheel go to the figure beneath. The pen takes it all.
void setInput(Helper& h) {
    if (!h.overlay)
        return;
    if (h.draw) {
        XShapeCombineMask(h.dpy, h.overlay, ShapeInput, 0, 0, None, ShapeSet);
    } else {
        XserverRegion none = XFixesCreateRegion(h.dpy, nullptr, 0);
        XFixesSetWindowShapeRegion(h.dpy, h.overlay, ShapeInput, 0, 0, none);
        XFixesDestroyRegion(h.dpy, none);
    }
}

// Ctrl+wheel sets the factor while zoom is on; the plain wheel is the figure's.
void grabFactorWheel(Helper& h, bool on) {
    for (unsigned button : {Button4, Button5}) {
        if (on)
            XGrabButton(h.dpy, button, ControlMask, h.root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                        None, None);
        else
            XUngrabButton(h.dpy, button, ControlMask, h.root);
    }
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
        grabFactorWheel(h, false);
        XRenderFreePicture(h.dpy, h.overlayPic);
        XRenderFreePicture(h.dpy, h.scenePic);
        XFreePixmap(h.dpy, h.scene);
        XDestroyWindow(h.dpy, h.overlay);
        if (h.composite)
            XCompositeUnredirectSubwindows(h.dpy, h.root, CompositeRedirectAutomatic);
        h.overlay = h.scene = 0;
        h.overlayPic = h.scenePic = 0;
    }
    h.strokes.clear();
    h.drawing = false;
}

void show(Helper& h) {
    if (h.overlay)
        return;
    const int depth = DefaultDepth(h.dpy, DefaultScreen(h.dpy));
    XRenderPictFormat* format = XRenderFindVisualFormat(h.dpy, DefaultVisual(h.dpy, DefaultScreen(h.dpy)));
    h.scene = XCreatePixmap(h.dpy, h.root, static_cast<unsigned>(h.width), static_cast<unsigned>(h.height),
                            static_cast<unsigned>(depth));
    XSetSubwindowMode(h.dpy, h.gc, IncludeInferiors);
    if (h.composite)
        XCompositeRedirectSubwindows(h.dpy, h.root, CompositeRedirectAutomatic);
    else  // the screen as it is now, before the overlay covers it
        XCopyArea(h.dpy, h.root, h.scene, h.gc, 0, 0, static_cast<unsigned>(h.width),
                  static_cast<unsigned>(h.height), 0, 0);
    h.scenePic = XRenderCreatePicture(h.dpy, h.scene, format, 0, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask;
    h.overlay = XCreateWindow(h.dpy, h.root, 0, 0, h.width, h.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWOverrideRedirect | CWEventMask, &a);
    h.overlayPic = XRenderCreatePicture(h.dpy, h.overlay, format, 0, nullptr);
    setInput(h);
    XMapRaised(h.dpy, h.overlay);
    grabEscape(h, true);
    grabFactorWheel(h, true);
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
        setInput(h);
        render(h);
    }
    publish(h);
}

// One frame when due: the pointer read afresh (the overlay sees no motion while it takes no input).
void tick(Helper& h, std::chrono::steady_clock::time_point& due) {
    const auto now = std::chrono::steady_clock::now();
    if (!h.overlay || now < due)
        return;
    due = now + std::chrono::milliseconds(kFrameMillis);
    if (h.zoom && !h.draw) {
        Window r = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(h.dpy, h.root, &r, &child, &h.px, &h.py, &wx, &wy, &mask);
    }
    render(h);
}

}  // namespace

int main() {
    Helper h;
    h.dpy = XOpenDisplay(nullptr);
    if (!h.dpy)
        return 1;
    // A window read for the zoom may go away between the query and the copy: its error is no reason to end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRenderQueryExtension(h.dpy, &event, &error) || !XFixesQueryExtension(h.dpy, &event, &error) ||
        !XShapeQueryExtension(h.dpy, &event, &error))
        return 1;
    major = 5, minor = 0;
    XFixesQueryVersion(h.dpy, &major, &minor);  // asked before any other XFixes request
    major = 0, minor = 4;
    h.composite = XCompositeQueryExtension(h.dpy, &event, &error) && XCompositeQueryVersion(h.dpy, &major, &minor) &&
                  (major > 0 || minor >= 2);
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
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        tick(h, due);
        if (!XPending(h.dpy)) {
            pollfd fds[2] = {{ConnectionNumber(h.dpy), POLLIN, 0}, {lifeline, POLLIN, 0}};
            int wait = -1;
            if (h.overlay)
                wait = static_cast<int>(std::max<long long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count()));
            if (poll(fds, lifeline >= 0 ? 2 : 1, wait) < 0)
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
                        h.strokes.clear();
                    } else if (e.xclient.data.l[0] == kDraw) {
                        h.draw = !h.draw;
                        if (!h.draw)
                            h.strokes.clear();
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
                }
                break;
            }
            case ButtonPress:
                if (e.xbutton.button == Button1 && h.draw) {
                    h.drawing = true;
                    h.lastX = e.xbutton.x;
                    h.lastY = e.xbutton.y;
                } else if (e.xbutton.button == Button3 && h.draw) {
                    h.draw = false;  // a right-click ends the pen
                    h.strokes.clear();
                    update(h);
                } else if (h.zoom && (e.xbutton.button == Button4 || e.xbutton.button == Button5)) {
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
