/*
 * Wraps Xlib for the window operations declared in x11.h, sending each request on a Connection. A
 * single process-wide error handler records the first X error per display in a table keyed by
 * Display*. Sync flushes requests and turns a recorded error into a failed Status, Forget clears
 * the entry after a request whose reply has already arrived, and Discard flushes and then clears
 * without reporting. Client windows are found by walking the root's children and up to two levels
 * below them, and frames by climbing parents toward the root. Only displays registered by
 * Connection::Open are in the table, so only their errors are kept here.
 */
#include "platform/x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
// Xlib names its own int result type with a macro; ours is Result<void>.
#undef Status

#include <algorithm>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

namespace glyphwick::x11 {

namespace {

// The codes copied out of an XErrorEvent, which is enough for errorName to describe the error
// later, when Sync takes it from the table.
struct XError {
    int code = 0;
    int request = 0;
    int minor = 0;
};

// The first error per connection of ours since its last Sync. Xlib calls the handler on the thread
// that reads the reply, with no context of ours, hence the table.
std::mutex errorsMu;
// Allocated once and never deleted, so the table is never destroyed at exit and the handler and
// destructors can still reach it then.
std::unordered_map<Display*, std::optional<XError>>& errors() {
    static auto* table = new std::unordered_map<Display*, std::optional<XError>>();
    return *table;
}
XErrorHandler previousHandler = nullptr;

// A display that has an entry is ours. Only the first error since the entry was last reset is kept
// and later ones are dropped. Returning 0 lets Xlib carry on instead of ending the program.
int onXError(Display* dpy, XErrorEvent* event) {
    {
        std::lock_guard lock(errorsMu);
        auto it = errors().find(dpy);
        if (it != errors().end()) {
            if (!it->second)
                it->second = XError{event->error_code, event->request_code, event->minor_code};
            return 0;
        }
    }
    // Not ours: GTK's connection in window mode, whose handler was there first.
    return previousHandler ? previousHandler(dpy, event) : 0;
}

// Installed at the first connection, which is after GTK has set up its own in window mode.
void installHandler() {
    // Runs once, before the first XOpenDisplay made here. XInitThreads allows several threads to
    // use Xlib at once, and the handler being replaced is kept for displays that are not ours.
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        previousHandler = XSetErrorHandler(onXError);
    });
}

// The text is whatever Xlib gives for the code, cut to 159 characters. The minor code is 0 for
// core requests.
std::string errorName(Display* dpy, const XError& e) {
    char text[160] = {};
    XGetErrorText(dpy, e.code, text, sizeof text);
    return fmt::format("X error {} (request {}.{})", text, e.request, e.minor);
}

// Only formats 32 and 8 are copied, so a 16-bit property comes back with both vectors empty.
struct Property {
    ::Atom type = 0;
    int format = 0;
    std::vector<unsigned long> longs;  // format 32
    std::string bytes;                 // format 8
};

// Asks for at most 4096 32-bit units (16 KiB); anything beyond stays unread. Xlib hands format-32
// items back as one unsigned long each, which is why they are copied as unsigned long. Returns
// nullopt when the request fails or the property does not exist.
std::optional<Property> readProperty(Connection& c, WindowId w, std::string_view name, ::Atom type = AnyPropertyType) {
    ::Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(c.Dpy(), w, c.Atom(name), 0, 4096, False, type, &actual, &format, &count, &after,
                                &data);
    // A round trip is not needed because XGetWindowProperty waited for its reply, so any error
    // (for example, a window already gone) has already reached onXError.
    c.Forget();
    if (rc != 0 || actual == 0 || !data) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    Property p{actual, format, {}, {}};
    if (format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        p.longs.assign(values, values + count);
    } else if (format == 8) {
        p.bytes.assign(reinterpret_cast<char*>(data), count);
    }
    XFree(data);
    return p;
}

// Empty when the query fails, for example when w has been destroyed.
std::vector<WindowId> children(Connection& c, WindowId w) {
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    std::vector<WindowId> out;
    if (XQueryTree(c.Dpy(), w, &root, &parent, &kids, &n) && kids) {
        out.assign(kids, kids + n);  // bottom to top
        XFree(kids);
    }
    c.Forget();
    return out;
}

// 0 when the query fails. The root window itself also reports parent 0.
WindowId parentOf(Connection& c, WindowId w) {
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(c.Dpy(), w, &root, &parent, &kids, &n))
        parent = 0;
    if (kids)
        XFree(kids);
    c.Forget();
    return parent;
}

// Any one of the three properties marks a client. The reads stop at the first one found, and each
// read is a round trip.
bool isClient(Connection& c, WindowId w) {
    return readProperty(c, w, "WM_CLASS").has_value() || readProperty(c, w, "WM_STATE").has_value() ||
           readProperty(c, w, "_NET_WM_PID").has_value();
}

// The client inside a root child: the child itself, else the first descendant (two levels, as
// window managers nest the client in a frame and sometimes a plate) that looks like a client.
WindowId clientIn(Connection& c, WindowId top) {
    // Search order is the window itself, then each child from bottom to top followed by that
    // child's own children. A client under an earlier child therefore wins over a later sibling.
    if (isClient(c, top))
        return top;
    for (auto kid : children(c, top)) {
        if (isClient(c, kid))
            return kid;
        for (auto grandchild : children(c, kid))
            if (isClient(c, grandchild))
                return grandchild;
    }
    return 0;
}

// The root child that holds w: w itself without a window manager, else its frame.
WindowId frameOf(Connection& c, WindowId w) {
    // Climbs at most eight parents. Example: client C in plate P in frame F under the root gives
    // C→P→F, and F's parent is the root, so F is returned. If eight steps pass without reaching
    // the root, w itself is returned.
    WindowId root = c.Root();
    WindowId cur = w;
    for (int depth = 0; depth < 8 && cur; ++depth) {
        WindowId parent = parentOf(c, cur);
        if (parent == root || parent == 0)
            return cur;
        cur = parent;
    }
    return w;
}

// Shown, and not a pop-up (menus and the window manager's own indicators are override-redirect).
bool viewable(Connection& c, WindowId w) {
    // IsViewable requires the window and all its ancestors to be mapped. A failed query, such as a
    // window that is gone, counts as not viewable.
    XWindowAttributes attrs;
    bool ok = XGetWindowAttributes(c.Dpy(), w, &attrs) && attrs.map_state == IsViewable && !attrs.override_redirect;
    c.Forget();
    return ok;
}

Status checkHandle(WindowId w) {
    if (w == 0)
        return Fail("invalid window handle");
    return {};
}

}  // namespace

Connection::Connection(Display* dpy) : dpy_(dpy) {}

// The entry is erased before the display closes, so from then on the handler no longer treats
// errors on this display as ours.
Connection::~Connection() {
    {
        std::lock_guard lock(errorsMu);
        errors().erase(dpy_);
    }
    XCloseDisplay(dpy_);
}

// When opening fails, the message names the display asked for, else $DISPLAY, else an empty
// string.
Result<std::unique_ptr<Connection>> Connection::Open(const char* name) {
    installHandler();
    Display* dpy = XOpenDisplay(name);
    if (!dpy) {
        const char* shown = name ? name : std::getenv("DISPLAY");
        return Fail(fmt::format("cannot open X display \"{}\"", shown ? shown : ""));
    }
    {
        std::lock_guard lock(errorsMu);
        // This registration is what makes onXError keep errors from this display instead of
        // passing them on.
        errors()[dpy] = std::nullopt;
    }
    return std::unique_ptr<Connection>(new Connection(dpy));
}

WindowId Connection::Root() const { return DefaultRootWindow(dpy_); }
int Connection::Screen() const { return DefaultScreen(dpy_); }
// only_if_exists is False, so the server creates the atom if it does not know the name yet.
unsigned long Connection::Atom(std::string_view name) {
    return XInternAtom(dpy_, std::string(name).c_str(), False);
}

// XSync waits for replies to every earlier request, so all of their errors have passed through
// onXError before the table is read.
Status Connection::Sync(std::string_view what) {
    XSync(dpy_, False);
    std::optional<XError> error;
    {
        std::lock_guard lock(errorsMu);
        // Reading and resetting in one step means the next Sync reports only errors that come
        // later.
        error = std::exchange(errors()[dpy_], std::nullopt);
    }
    if (error)
        return Fail(fmt::format("{}: {}", what, errorName(dpy_, *error)));
    return {};
}

void Connection::Discard() {
    XSync(dpy_, False);
    Forget();
}

void Connection::Forget() {
    std::lock_guard lock(errorsMu);
    errors()[dpy_] = std::nullopt;
}

// Each thread opens its own connection on first use, and the unique_ptr closes it when the thread
// exits. A failed open stores nothing, so the next call tries again.
Result<Connection*> ThisThread() {
    thread_local std::unique_ptr<Connection> connection;
    if (!connection)
        connection = TRY(Connection::Open());
    return connection.get();
}

bool HasWindowManager(Connection& c) {
    auto check = readProperty(c, c.Root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || check->longs.empty())
        return false;
    // A stale property outlives a window manager that died; its check window must still exist.
    auto self = readProperty(c, check->longs[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return self && !self->longs.empty() && self->longs[0] == check->longs[0];
}

bool HasCompositor(Connection& c) {
    // The selection name is built from the screen number; for example, screen 0 gives
    // _NET_WM_CM_S0.
    return XGetSelectionOwner(c.Dpy(), c.Atom(fmt::format("_NET_WM_CM_S{}", c.Screen()))) != 0;
}

// Root children come bottom to top, so the result runs back to front. visibleOnly tests the root
// child (the frame), and root children that contain no client are skipped.
Result<std::vector<WindowId>> StackingOrder(Connection& c, bool visibleOnly) {
    std::vector<WindowId> out;
    for (auto top : children(c, c.Root())) {
        if (visibleOnly && !viewable(c, top))
            continue;
        if (auto client = clientIn(c, top))
            out.push_back(client);
    }
    return out;
}

Result<std::vector<WindowId>> VisibleTopLevels(Connection& c) {
    auto order = TRY(StackingOrder(c, true));
    // Reversed so that the frontmost window comes first.
    std::reverse(order.begin(), order.end());
    return order;
}

std::optional<pid_t> WindowPid(Connection& c, WindowId w) {
    // The client is tried before its frame. Without a window manager, frameOf returns w itself and
    // the same window is read twice.
    for (WindowId candidate : {w, frameOf(c, w)}) {
        auto pid = readProperty(c, candidate, "_NET_WM_PID", XA_CARDINAL);
        if (pid && !pid->longs.empty())
            return static_cast<pid_t>(pid->longs[0]);
    }
    return std::nullopt;
}

// Asks the X-Resource extension about the client that created w, and the first id carrying a
// positive pid wins. Any error from the query is cleared because the query waited for its reply.
std::optional<pid_t> ClientPid(Connection& c, WindowId w) {
    int event = 0, error = 0;
    if (!XResQueryExtension(c.Dpy(), &event, &error))
        return std::nullopt;
    XResClientIdSpec query{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::optional<pid_t> pid;
    if (XResQueryClientIds(c.Dpy(), 1, &query, &count, &ids) == Success) {
        for (long i = 0; i < count && !pid; ++i)
            if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID)
                if (pid_t found = XResGetClientPid(&ids[i]); found > 0)
                    pid = found;
        XResClientIdsDestroy(count, ids);
    }
    c.Forget();
    return pid;
}

namespace {

std::optional<pid_t> parentOf(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the name may hold anything, so the fields start after its last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // Example: the text "42 (a) b) S 7 ..." has its last ')' after b, which leaves "S 7 ..." to
    // parse, so ppid is 7. A process that is gone gives empty text and nullopt.
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (!(fields >> state >> ppid))
        return std::nullopt;
    return ppid;
}

}  // namespace

// Climbs at most 64 parents and stops once pid is 1 or lower. Example: 300→200→100 with ancestor
// 100 returns true on the third step. With ancestor 1, the loop ends on reaching 1 and the final
// comparison gives the answer. A process that vanishes along the way gives false.
bool IsSameOrDescendant(pid_t pid, pid_t ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor)
            return true;
        auto parent = parentOf(pid);
        if (!parent)
            return false;
        pid = *parent;
    }
    return pid == ancestor;
}

Result<WindowId> FindWindowByPid(Connection& c, pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A client in a sandbox has a pid namespace of its own and names itself by a pid of that namespace:
    // the server's view of the connection tells which of our processes it is.
    auto owned = [&](WindowId w) {
        // When X-Resource names a creator, any descendant of pid counts. _NET_WM_PID is compared,
        // for exact equality only, when the server cannot tell.
        if (auto client = ClientPid(c, w))
            return IsSameOrDescendant(*client, pid);
        return WindowPid(c, w) == pid;
    };
    for (;;) {
        for (auto w : TRY(VisibleTopLevels(c)))
            if (owned(w))
                return w;
        // The deadline is checked after each pass, so a zero timeout still makes one full pass.
        // Passes are 120 ms apart, plus however long each pass takes.
        if (std::chrono::steady_clock::now() >= deadline)
            return Fail("window not found for process");
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
}

// Walks all clients back to front, mapped or not, so the bottom-most match wins. res_class is
// compared exactly, including case. Errors from windows that vanished are cleared on each turn.
Result<WindowId> FindWindowByClass(Connection& c, std::string_view cls) {
    for (auto w : TRY(StackingOrder(c, false))) {
        XClassHint hint{};
        bool match = XGetClassHint(c.Dpy(), w, &hint) && hint.res_class && cls == hint.res_class;
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        c.Forget();
        if (match)
            return w;
    }
    return WindowId{0};
}

// The frame is found by climbing, then a client is searched for below it. The result is 0 when
// nothing under the frame looks like a client.
WindowId TopLevelOf(Connection& c, WindowId w) {
    if (w == 0 || w == c.Root())
        return 0;
    return clientIn(c, frameOf(c, w));
}

// Measures the frame, so the rectangle includes decorations. A frame's x and y are relative to its
// parent, which for a root child means root coordinates.
Result<Rect> Geometry(Connection& c, WindowId w) {
    TRY(checkHandle(w));
    WindowId outer = frameOf(c, w);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(c.Dpy(), outer, &attrs)) {
        TRY(c.Sync("read window geometry"));
        return Fail("read window geometry: no such window");
    }
    TRY(c.Sync("read window geometry"));
    return Rect{attrs.x, attrs.y, attrs.width, attrs.height};
}

Result<Rect> MonitorOf(Connection& c, WindowId w) {
    auto win = TRY(Geometry(c, w));
    int count = 0;
    // get_active is True, so only active monitors are listed.
    XRRMonitorInfo* monitors = XRRGetMonitors(c.Dpy(), c.Root(), True, &count);
    TRY(c.Sync("query monitors"));
    std::vector<Rect> rects;
    for (int i = 0; i < count; ++i)
        rects.push_back(Rect{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    if (monitors)
        XRRFreeMonitors(monitors);
    if (rects.empty()) {
        Screen* screen = DefaultScreenOfDisplay(c.Dpy());
        if (!screen)
            return Fail("monitor not found for window");
        return Rect{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    }
    // Example: a window at x 1800 with width 400, on monitors spanning 0–1920 and 1920–3840, has
    // its centre at 2000 and gets the second monitor.
    const int cx = win.x + win.width / 2, cy = win.y + win.height / 2;
    for (const auto& r : rects)
        if (cx >= r.x && cx < r.x + r.width && cy >= r.y && cy < r.y + r.height)
            return r;
    auto overlap = [&](const Rect& r) {
        long wOverlap = std::max(0, std::min(win.x + win.width, r.x + r.width) - std::max(win.x, r.x));
        long hOverlap = std::max(0, std::min(win.y + win.height, r.y + r.height) - std::max(win.y, r.y));
        return wOverlap * hOverlap;
    };
    // Reached only when the centre lies in no monitor, for example in a gap. max_element keeps the
    // first of equal maxima, so with no overlap at all the first monitor is returned.
    return *std::max_element(rects.begin(), rects.end(),
                             [&](const Rect& a, const Rect& b) { return overlap(a) < overlap(b); });
}

// Width and height are raised to at least 1 because X rejects a zero size. Position and size apply
// to w itself, not to its frame.
Status MoveResize(Connection& c, WindowId w, Rect r) {
    TRY(checkHandle(w));
    XMoveResizeWindow(c.Dpy(), w, r.x, r.y, static_cast<unsigned>(std::max(1, r.width)),
                      static_cast<unsigned>(std::max(1, r.height)));
    return c.Sync("move window");
}

Status StripFrame(Connection& c, WindowId w) {
    TRY(checkHandle(w));
    // flags: decorations given; decorations: none.
    long hints[5] = {2, 0, 0, 0, 0};
    ::Atom motif = c.Atom("_MOTIF_WM_HINTS");
    XChangeProperty(c.Dpy(), w, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    return c.Sync("strip window frame");
}

// Only the first five values are used; any more are dropped, and fewer leave the rest zero.
Status SendMessage(Connection& c, WindowId w, std::string_view type, std::initializer_list<long> data, long mask) {
    TRY(checkHandle(w));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = c.Atom(type);
    event.xclient.format = 32;
    int i = 0;
    for (long value : data) {
        if (i < 5)
            event.xclient.data.l[i++] = value;
    }
    // With a mask, the event goes to the root, where the window manager selects for it. With mask
    // 0, it goes to the client that owns w.
    WindowId target = mask ? c.Root() : w;
    XSendEvent(c.Dpy(), target, False, mask, &event);
    return c.Sync(fmt::format("send {}", type));
}

Status SetFullscreen(Connection& c, WindowId w, bool on) {
    TRY(checkHandle(w));
    if (!HasWindowManager(c))
        return {};
    // _NET_WM_STATE_ADD 1 / _REMOVE 0, source 2 (a pager: not refused as focus stealing).
    return SendMessage(c, w, "_NET_WM_STATE",
                       {on ? 1L : 0L, static_cast<long>(c.Atom("_NET_WM_STATE_FULLSCREEN")), 0L, 2L},
                       SubstructureRedirectMask | SubstructureNotifyMask);
}

Status Map(Connection& c, WindowId w) {
    TRY(checkHandle(w));
    XMapWindow(c.Dpy(), w);
    return c.Sync("map window");
}

Status Minimize(Connection& c, WindowId w) {
    TRY(checkHandle(w));
    if (!XIconifyWindow(c.Dpy(), w, c.Screen()))
        return Fail("minimise window: request refused");
    // Without a window manager nobody acts on the request: the window is simply unmapped.
    if (!HasWindowManager(c))
        XUnmapWindow(c.Dpy(), w);
    return c.Sync("minimise window");
}

// Example: alpha 128 gives 128 × 0xFFFFFFFF / 255 = 0x80808080. Out-of-range values are clamped
// first, so 300 becomes 255, which gives 0xFFFFFFFF.
Status SetOpacity(Connection& c, WindowId w, int alpha) {
    TRY(checkHandle(w));
    alpha = std::clamp(alpha, 0, 255);
    unsigned long value = static_cast<unsigned long>(alpha) * 0xFFFFFFFFUL / 255UL;
    ::Atom opacity = c.Atom("_NET_WM_WINDOW_OPACITY");
    WindowId frame = frameOf(c, w);
    // Written to the client and to its frame. When frameOf returned w itself, the loop stops after
    // one write.
    for (WindowId target : {w, frame}) {
        XChangeProperty(c.Dpy(), target, opacity, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
        if (frame == w)
            break;
    }
    return c.Sync("set window opacity");
}

Status Close(Connection& c, WindowId w) {
    TRY(checkHandle(w));
    ::Atom* protocols = nullptr;
    int count = 0;
    ::Atom deleteWindow = c.Atom("WM_DELETE_WINDOW");
    bool takesPart = false;
    if (XGetWMProtocols(c.Dpy(), w, &protocols, &count)) {
        takesPart = std::find(protocols, protocols + count, deleteWindow) != protocols + count;
        XFree(protocols);
    }
    // Reports any error from reading the protocols, such as a window that is gone, and clears it
    // before the decision.
    TRY(c.Sync("close window"));
    if (!takesPart)
        return Fail("window does not accept WM_DELETE_WINDOW");
    return SendMessage(c, w, "WM_PROTOCOLS", {static_cast<long>(deleteWindow), CurrentTime});
}

Status StackBelow(Connection& c, WindowId w, WindowId sibling) {
    TRY(checkHandle(w));
    XWindowChanges changes{};
    changes.stack_mode = Below;
    unsigned mask = CWStackMode;
    if (sibling) {
        // Siblings in the real tree are the frames; XReconfigureWMWindow asks the window manager
        // when the client's own parent is not the root.
        changes.sibling = HasWindowManager(c) ? sibling : frameOf(c, sibling);
        mask |= CWSibling;
    }
    if (!XReconfigureWMWindow(c.Dpy(), w, c.Screen(), mask, &changes))
        return Fail("stack window: request refused");
    return c.Sync("stack window");
}

Status Raise(Connection& c, WindowId w) {
    TRY(checkHandle(w));
    XWindowChanges changes{};
    changes.stack_mode = Above;
    if (!XReconfigureWMWindow(c.Dpy(), w, c.Screen(), CWStackMode, &changes))
        return Fail("raise window: request refused");
    return c.Sync("raise window");
}

// With a window manager, the message gives source 2, timestamp CurrentTime and no current active
// window. Without one, focus is set directly, and RevertToParent hands it to the parent if w stops
// being viewable.
Status Activate(Connection& c, WindowId w) {
    TRY(checkHandle(w));
    if (HasWindowManager(c)) {
        TRY(Raise(c, w));
        return SendMessage(c, w, "_NET_ACTIVE_WINDOW", {2L, CurrentTime, 0L},
                           SubstructureRedirectMask | SubstructureNotifyMask);
    }
    TRY(Raise(c, w));
    XSetInputFocus(c.Dpy(), w, RevertToParent, CurrentTime);
    return c.Sync("focus window");
}

// A 0 handle returns at once without a request.
std::optional<unsigned long> CardinalProperty(Connection& c, WindowId w, std::string_view name) {
    if (w == 0)
        return std::nullopt;
    auto property = readProperty(c, w, name, XA_CARDINAL);
    if (!property || property->longs.empty())
        return std::nullopt;
    return property->longs.front();
}

// With a window manager, the root's property is returned as it stands, or 0 when it is missing.
WindowId ActiveWindow(Connection& c) {
    if (HasWindowManager(c)) {
        auto active = readProperty(c, c.Root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active && !active->longs.empty() ? active->longs[0] : 0;
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c.Dpy(), &focus, &revert);
    c.Forget();
    // PointerRoot and None both mean that no window holds the focus.
    if (focus == PointerRoot || focus == 0)
        return 0;
    return TopLevelOf(c, focus);
}

}  // namespace glyphwick::x11
