#pragma once
// Other processes' top-level windows on X11, through Xlib, XRandR and the window manager's EWMH hints:
// finding a process's window, placing, stacking, activating, fading, minimising and closing it.
//
// Thread-safety: a Connection belongs to the thread that opened it; ThisThread() gives each thread its
// own, closed when the thread ends. X errors never end the program: the first error raised on one of
// our connections becomes the error value of the operation that caused it, and errors of connections
// that are not ours (GTK's, in window mode) go on to the handler that was installed before ours.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

typedef struct _XDisplay Display;

namespace glyphwick::x11 {

using WindowId = unsigned long;  // an XID; 0 means none

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

class Connection {
public:
    // The display of $DISPLAY (or the one named). Fails with a message naming the display.
    static Result<std::unique_ptr<Connection>> Open(const char* name = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* Dpy() const { return dpy_; }
    WindowId Root() const;
    int Screen() const;
    unsigned long Atom(std::string_view name);

    // Waits until the server has handled every request so far; the first X error raised since the last
    // Sync (or Discard) fails it as "<what>: X error <name> (request <n>)".
    Status Sync(std::string_view what);
    // Forgets an error raised by requests whose failure does not matter.
    void Discard();
    // The same without a round trip, after a request that waited for its reply (the error, if any,
    // has arrived with it).
    void Forget();

private:
    explicit Connection(Display* dpy);
    Display* dpy_;
};

// This thread's connection, opened on first use.
Result<Connection*> ThisThread();

// --- what the server and the window manager offer ---

// A window manager that follows EWMH runs (it names itself through _NET_SUPPORTING_WM_CHECK).
bool HasWindowManager(Connection& c);
// A compositing manager owns _NET_WM_CM_S<screen>; without one, opacity changes are not visible.
bool HasCompositor(Connection& c);

// --- finding windows ---

// The visible top-level client windows, front to back. A window manager's frame counts through the
// client inside it; the client is what is returned.
Result<std::vector<WindowId>> VisibleTopLevels(Connection& c);
// Every top-level client window, mapped or not, back to front.
Result<std::vector<WindowId>> StackingOrder(Connection& c, bool visibleOnly = true);
// _NET_WM_PID of the client, else of the frame around it; nullopt when neither carries one.
std::optional<pid_t> WindowPid(Connection& c, WindowId w);
// The process whose connection made the window, as the server sees it (X-Resource extension); nullopt
// when the server cannot tell.
std::optional<pid_t> ClientPid(Connection& c, WindowId w);
// pid is ancestor or one of its descendants (through the parents in /proc).
bool IsSameOrDescendant(pid_t pid, pid_t ancestor);
// The first visible top-level window made by the process or one of its descendants (a sandboxed
// scene is a grandchild of the process started), one attempt every 120 ms until timeout (at least
// one attempt); without X-Resource, the window whose _NET_WM_PID is pid. "window not found for
// process" when none appeared.
Result<WindowId> FindWindowByPid(Connection& c, pid_t pid, std::chrono::milliseconds timeout);
// A top-level window whose WM_CLASS class is cls, mapped or not; 0 when there is none.
Result<WindowId> FindWindowByClass(Connection& c, std::string_view cls);
// The top-level client window that contains w (w itself when it is one); 0 for the root or none.
WindowId TopLevelOf(Connection& c, WindowId w);

// --- geometry ---

// The window's rectangle in root coordinates (its frame's when it has one).
Result<Rect> Geometry(Connection& c, WindowId w);
// The XRandR monitor that holds the window's centre, else the one it overlaps most, else the first;
// the whole screen when XRandR reports none.
Result<Rect> MonitorOf(Connection& c, WindowId w);
// Moves and resizes the client so that it covers r.
Status MoveResize(Connection& c, WindowId w, Rect r);

// --- state ---

// Asks the window manager to draw no decoration (_MOTIF_WM_HINTS).
Status StripFrame(Connection& c, WindowId w);
// _NET_WM_STATE_FULLSCREEN on or off where a window manager runs; without one nothing (a bare server
// shows the window as placed).
Status SetFullscreen(Connection& c, WindowId w, bool on);
Status Map(Connection& c, WindowId w);
Status Minimize(Connection& c, WindowId w);
// Opacity 0 (transparent) to 255, on the client and its frame.
Status SetOpacity(Connection& c, WindowId w, int alpha);
// Sends WM_DELETE_WINDOW; a window that does not take part in that protocol fails with
// "window does not accept WM_DELETE_WINDOW".
Status Close(Connection& c, WindowId w);

// --- stacking and focus ---

// Places w directly below sibling, or at the very bottom when sibling is 0 (frames included).
Status StackBelow(Connection& c, WindowId w, WindowId sibling);
// Places w on top of its siblings.
Status Raise(Connection& c, WindowId w);
// Raises the window and gives it the keyboard focus (_NET_ACTIVE_WINDOW where a window manager runs).
Status Activate(Connection& c, WindowId w);
// The window that has the focus: _NET_ACTIVE_WINDOW, else the input focus's top-level window.
WindowId ActiveWindow(Connection& c);

// The first value of a 32-bit CARDINAL property; nullopt when the window has none (or is gone).
std::optional<unsigned long> CardinalProperty(Connection& c, WindowId w, std::string_view name);

// A client message of the named type to w, 32-bit data.
Status SendMessage(Connection& c, WindowId w, std::string_view type, std::initializer_list<long> data,
                   long mask = 0);

}  // namespace glyphwick::x11
