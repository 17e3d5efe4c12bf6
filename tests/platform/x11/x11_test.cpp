// The window layer against a bare Xvfb (no window manager) and a tiny client that sets _NET_WM_PID,
// maps late and honours WM_DELETE_WINDOW.
#include "platform/x11/x11.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

// After gtest, whose names Xlib's macros would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include "platform/x11/client/client_process.h"
#include "support/xvfb.h"

namespace glyphwick::x11 {
namespace {

using namespace std::chrono_literals;
using testing::ClientProcess;

// Starts Xvfb if needed, then opens a connection, reporting the error message if opening fails.
std::unique_ptr<Connection> open() {
    testing::EnsureXvfb();
    auto c = Connection::Open();
    EXPECT_TRUE(c.has_value()) << c.error().Message();
    return std::move(*c);
}

// Starts the test client with the given flags placed after its path.
ClientProcess client(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{X11_TEST_CLIENT};
    args.insert(args.end(), extra.begin(), extra.end());
    return ClientProcess(args);
}

// Waits, event-free, for a condition the server reports; a guard against hangs, not a measurement.
template <typename F>
bool eventually(F f) {
    // Up to 400 tries 10 ms apart, about four seconds in all.
    for (int i = 0; i < 400; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A client that maps after 700 ms is not visible to a 0 ms search, which tries once and fails. The
// 15 s search then finds the id the client itself reports as mapped, and WindowPid gives back the
// client's pid.
TEST(X11Find, ZeroTimeoutMakesOneAttemptAndALateWindowIsFoundLater) {
    auto c = open();
    auto late = client({"--map-after", "700"});
    auto none = FindWindowByPid(*c, late.Pid(), 0ms);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().Message(), "window not found for process");
    auto found = FindWindowByPid(*c, late.Pid(), 15s);
    ASSERT_TRUE(found.has_value()) << found.error().Message();
    EXPECT_EQ(*found, late.WaitMapped());
    EXPECT_EQ(WindowPid(*c, *found), late.Pid());
}

// The server knows which process made a window, whatever the window says of itself: a sandboxed
// client names itself by a pid of its own namespace, or not at all.
TEST(X11Find, WindowsAreFoundByTheirConnectionsProcessAndHiddenOnesAreNot) {
    // --no-pid leaves _NET_WM_PID unset, yet ClientPid still names the client process and the pid
    // search finds the window.
    auto c = open();
    auto anonymous = client({"--no-pid"});
    auto a = anonymous.WaitMapped();
    EXPECT_EQ(ClientPid(*c, a), anonymous.Pid());
    EXPECT_EQ(FindWindowByPid(*c, anonymous.Pid(), 0ms).value_or(0), a);

    auto shown = client();
    auto w = shown.WaitMapped();
    EXPECT_NE(FindWindowByPid(*c, shown.Pid(), 0ms).value_or(0), a) << "another process's window is not ours";
    // Once minimized, the window is hidden from the pid search; after Map it must be found again
    // within 5 s.
    ASSERT_TRUE(Minimize(*c, w).has_value());
    EXPECT_FALSE(FindWindowByPid(*c, shown.Pid(), 0ms).has_value());
    ASSERT_TRUE(Map(*c, w).has_value());
    EXPECT_EQ(FindWindowByPid(*c, shown.Pid(), 5s).value_or(0), w);
}

// A process counts as itself and as a descendant of its parent, but a parent is not its child's
// descendant. A pid the test expects to be unrelated is rejected.
TEST(X11Find, ADescendantCountsAsItsAncestor) {
    EXPECT_TRUE(IsSameOrDescendant(::getpid(), ::getpid()));
    EXPECT_TRUE(IsSameOrDescendant(::getpid(), ::getppid()));
    EXPECT_FALSE(IsSameOrDescendant(::getppid(), ::getpid()));
    EXPECT_FALSE(IsSameOrDescendant(::getpid(), 0x3ffffff));
}

// Unlike the pid search, the class search finds a minimized window. An unknown class yields 0
// rather than an error.
TEST(X11Find, ByClassFindsUnmappedWindowsToo) {
    auto c = open();
    auto helper = client({"--class", "ZoomItOwner"});
    auto w = helper.WaitMapped();
    ASSERT_TRUE(Minimize(*c, w).has_value());
    EXPECT_EQ(FindWindowByClass(*c, "ZoomItOwner").value_or(0), w);
    EXPECT_EQ(FindWindowByClass(*c, "NoSuchClass").value_or(1), 0u);
}

// The client is killed, and the test waits until Geometry fails, so every call below targets a
// window the server no longer has.
TEST(X11Errors, AVanishedWindowGivesAnErrorValueAndTheProgramGoesOn) {
    auto c = open();
    auto gone = client();
    auto w = gone.WaitMapped();
    gone.Kill();
    ASSERT_TRUE(eventually([&] { return !Geometry(*c, w).has_value(); }));
    struct Case {
        const char* what;
        Status result;
    };
    for (auto& [what, result] : std::initializer_list<Case>{
             {"move", MoveResize(*c, w, Rect{0, 0, 10, 10})},
             {"stack", StackBelow(*c, w, 0)},
             {"raise", Raise(*c, w)},
             {"opacity", SetOpacity(*c, w, 10)},
             {"strip", StripFrame(*c, w)},
             {"activate", Activate(*c, w)},
         }) {
        // Each call must report BadWindow as an error value instead of ending the program.
        ASSERT_FALSE(result.has_value()) << what;
        EXPECT_NE(result.error().Message().find("BadWindow"), std::string::npos) << what << ": "
                                                                                 << result.error().Message();
    }
    // The connection is still usable after the errors.
    EXPECT_TRUE(c->Sync("after errors").has_value());
    // Window id 0 is refused with its own message.
    EXPECT_EQ(MoveResize(*c, 0, Rect{}).error().Message(), "invalid window handle");
}

int foreignErrors = 0;
int foreignHandler(Display*, XErrorEvent*) {
    ++foreignErrors;
    return 0;
}

TEST(X11Errors, ErrorsOfOtherConnectionsGoToTheHandlerInstalledBefore) {
    testing::EnsureXvfb();
    // Stands in for GTK, whose handler is in place before the window layer's first connection.
    XSetErrorHandler(foreignHandler);
    Display* foreign = XOpenDisplay(nullptr);
    ASSERT_NE(foreign, nullptr);
    auto c = open();
    // The window layer's own error for this id must not reach the handler installed earlier. The
    // same request on the separate display must reach that handler exactly once.
    EXPECT_FALSE(Geometry(*c, 0x3fffff1).has_value());
    EXPECT_EQ(foreignErrors, 0);
    XMapWindow(foreign, 0x3fffff1);
    XSync(foreign, False);
    EXPECT_EQ(foreignErrors, 1);
    XCloseDisplay(foreign);
}

// Repeated calls on one thread return the same connection; another thread gets a different one.
TEST(X11Connection, EachThreadHasItsOwn) {
    testing::EnsureXvfb();
    auto mine = ThisThread();
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(*ThisThread(), *mine);
    Connection* other = nullptr;
    std::thread([&] { other = ThisThread().value_or(nullptr); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, *mine);
}

TEST(X11Geometry, MonitorAndPlacement) {
    auto c = open();
    auto slide = client();
    auto w = slide.WaitMapped();
    // With no window manager, the monitor is expected to be the whole 1920x1080 screen, and
    // MoveResize lands exactly where asked.
    EXPECT_EQ(MonitorOf(*c, w).value_or(Rect{}), (Rect{0, 0, 1920, 1080}));
    ASSERT_TRUE(MoveResize(*c, w, Rect{100, 50, 640, 480}).has_value());
    EXPECT_EQ(Geometry(*c, w).value_or(Rect{}), (Rect{100, 50, 640, 480}));
    EXPECT_FALSE(HasWindowManager(*c));
    EXPECT_FALSE(HasCompositor(*c));
    EXPECT_TRUE(SetFullscreen(*c, w, true).has_value());  // nothing to ask without a window manager
}

TEST(X11Stacking, BelowAnchorAtBottomAndActivation) {
    auto c = open();
    auto a = client(), b = client(), d = client();
    auto wa = a.WaitMapped(), wb = b.WaitMapped(), wd = d.WaitMapped();
    // Filters the server's stacking order down to the three test windows.
    auto order = [&] {
        auto all = StackingOrder(*c).value_or(std::vector<WindowId>{});
        std::vector<WindowId> ours;
        for (auto w : all)
            if (w == wa || w == wb || w == wd)
                ours.push_back(w);
        return ours;  // bottom to top
    };
    // Activating a must raise it to the top and make it the active window.
    ASSERT_TRUE(Activate(*c, wa).has_value());
    EXPECT_EQ(order().back(), wa);
    EXPECT_EQ(ActiveWindow(*c), wa);
    // Stacking d below a, then b below d, gives b, d, a from the bottom up.
    ASSERT_TRUE(StackBelow(*c, wd, wa).has_value());
    ASSERT_TRUE(StackBelow(*c, wb, wd).has_value());
    EXPECT_EQ(order(), (std::vector<WindowId>{wb, wd, wa}));
    // Sibling 0 sends a to the very bottom.
    ASSERT_TRUE(StackBelow(*c, wa, 0).has_value());
    EXPECT_EQ(order(), (std::vector<WindowId>{wa, wb, wd}));
    // d ahead of a means this list runs from the top down.
    auto front = VisibleTopLevels(*c).value();
    EXPECT_LT(std::find(front.begin(), front.end(), wd), std::find(front.begin(), front.end(), wa));
}

TEST(X11State, OpacityIsWrittenScaled) {
    auto c = open();
    auto slide = client();
    auto w = slide.WaitMapped();
    ASSERT_TRUE(SetOpacity(*c, w, 128).has_value());
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads the property directly through Xlib to check the raw stored value.
    XGetWindowProperty(c->Dpy(), w, c->Atom("_NET_WM_WINDOW_OPACITY"), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                       &after, &data);
    ASSERT_NE(data, nullptr);
    // Xlib hands 32-bit items back as sign-extended longs.
    EXPECT_EQ(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFUL, 128UL * 0xFFFFFFFFUL / 255UL);
    XFree(data);
}

TEST(X11Close, DeleteWindowEndsAWillingClientAndIsRefusedByOthers) {
    auto c = open();
    auto willing = client();
    auto w = willing.WaitMapped();
    // Close sends WM_DELETE_WINDOW to a client that listed it; that client prints "deleted" and
    // exits with 0.
    ASSERT_TRUE(Close(*c, w).has_value());
    EXPECT_EQ(willing.Line(), "deleted");
    EXPECT_EQ(willing.WaitExit(), 0);

    auto stubborn = client({"--no-delete"});
    auto s = stubborn.WaitMapped();
    // A client started with --no-delete never listed the protocol, so Close returns an error
    // naming it.
    auto refused = Close(*c, s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Message(), "window does not accept WM_DELETE_WINDOW");
}

}  // namespace
}  // namespace glyphwick::x11
