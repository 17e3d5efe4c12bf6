// A tiny X client for the window tests: one top-level window that carries _NET_WM_PID (unless told
// not to), maps after a delay, and ends on WM_DELETE_WINDOW. It reports on standard output:
// "mapped <id>", "button <n>", "deleted".
//   x11_test_client [--map-after MS] [--no-pid] [--no-delete] [--class NAME] [--unmapped] [--log FILE]
// With --log it appends "hotkey <id>" for each zoom hot-key message it receives (a stand-in helper).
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
    bool unmapped = false;
    const char* log = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--map-after") && i + 1 < argc)
            mapAfter = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-pid"))
            pid = false;
        else if (!std::strcmp(argv[i], "--no-delete"))
            deletable = false;
        else if (!std::strcmp(argv[i], "--class") && i + 1 < argc)
            cls = argv[++i];
        else if (!std::strcmp(argv[i], "--unmapped"))
            unmapped = true;
        else if (!std::strcmp(argv[i], "--log") && i + 1 < argc)
            log = argv[++i];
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
    if (unmapped)
        std::printf("ready %lu\n", w);
    else
        XMapWindow(dpy, w);
    XFlush(dpy);
    std::fflush(stdout);
    Atom hotkey = XInternAtom(dpy, "_GLYPHWICK_ZOOM_HOTKEY", False);
    bool reported = false;
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == MapNotify && !reported) {
            reported = true;
            std::printf("mapped %lu\n", w);
        } else if (e.type == ButtonPress) {
            std::printf("button %u\n", e.xbutton.button);
        } else if (e.type == ClientMessage && e.xclient.message_type == hotkey && log) {
            if (FILE* f = std::fopen(log, "a")) {
                std::fprintf(f, "hotkey %ld\n", e.xclient.data.l[0]);
                std::fclose(f);
            }
        } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow) {
            std::printf("deleted\n");
            std::fflush(stdout);
            XCloseDisplay(dpy);
            return 0;
        }
        std::fflush(stdout);
    }
}
