// A tiny X client for the window tests: one top-level window that carries _NET_WM_PID (unless told
// not to), maps after a delay, and ends on WM_DELETE_WINDOW. It reports on standard output:
// "mapped <id>", "button <n>", "deleted".
//   x11_test_client [--map-after MS] [--no-pid] [--no-delete] [--class NAME]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int mapAfter = 0;
    bool pid = true, deletable = true;
    std::string cls = "GlyphwickTestClient";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--map-after") && i + 1 < argc)
            mapAfter = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-pid"))
            pid = false;
        else if (!std::strcmp(argv[i], "--no-delete"))
            deletable = false;
        else if (!std::strcmp(argv[i], "--class") && i + 1 < argc)
            cls = argv[++i];
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 2;
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40, 30, 320, 200, 0, 0, 0x3060a0);
    XSelectInput(dpy, w, ButtonPressMask | StructureNotifyMask | ExposureMask);
    XClassHint hint{const_cast<char*>("testclient"), const_cast<char*>(cls.c_str())};
    XSetClassHint(dpy, w, &hint);
    XStoreName(dpy, w, "test client");
    if (pid) {
        long value = getpid();
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }
    Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    if (deletable)
        XSetWMProtocols(dpy, w, &deleteWindow, 1);
    if (mapAfter > 0)
        usleep(static_cast<useconds_t>(mapAfter) * 1000);
    XMapWindow(dpy, w);
    XFlush(dpy);
    bool reported = false;
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == MapNotify && !reported) {
            reported = true;
            std::printf("mapped %lu\n", w);
        } else if (e.type == ButtonPress) {
            std::printf("button %u\n", e.xbutton.button);
        } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow) {
            std::printf("deleted\n");
            std::fflush(stdout);
            XCloseDisplay(dpy);
            return 0;
        }
        std::fflush(stdout);
    }
}
