// The real glyphwick-zoom: Escape leaves its mode and nothing else, and it ends once the program that
// started it is gone (its lifeline pipe reads end of file), SIGKILL of the program included.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "platform/x11/x11.h"
#include "screeningzoom/zoom_service.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

// After gtest, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef Success

namespace glyphwick::screeningzoom {
namespace {

using namespace std::chrono_literals;

// A guard against hangs, not a measurement.
template <typename F>
bool eventually(F f) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A mapped window over the whole screen that no window manager manages: the helper's overlay.
bool overlayShown(x11::Connection& c) {
    Display* dpy = c.Dpy();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    bool shown = false;
    if (XQueryTree(dpy, c.Root(), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
                a.width == DisplayWidth(dpy, c.Screen()))
                shown = true;
        }
        if (children)
            XFree(children);
    }
    c.Discard();
    return shown;
}

TEST(ZoomHelper, EscapeLeavesTheModeAndTheLifelineEndsIt) {
    testing::EnsureXvfb();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto options = process::Command(ZOOM_HELPER);
    options.pipeStdout = options.pipeStderr = false;
    auto env = process::CurrentEnv();
    env.push_back("GLYPHWICK_LIFELINE_FD=3");
    options.env = process::MergeEnv(env);
    options.passFd = fds[0];
    auto child = process::Child::Spawn(options);
    ::close(fds[0]);
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    auto c = x11::Connection::Open().value();
    x11::WindowId owner = 0;
    ASSERT_TRUE(eventually([&] {
        owner = x11::FindWindowByClass(*c, kHelperClass).value_or(0);
        return owner != 0;
    }));

    // The modes it publishes follow, so the program's view follows an Escape too.
    auto modes = [&] { return x11::CardinalProperty(*c, owner, kModesProperty); };
    EXPECT_TRUE(eventually([&] { return modes() == 0ul; }));
    for (auto [hotkey, bit] : {std::pair{kLiveZoomHotkey, 1ul}, std::pair{kDrawHotkey, 2ul}}) {
        ASSERT_TRUE(x11::SendMessage(*c, owner, kHotkeyMessage, {hotkey, 0}).has_value());
        ASSERT_TRUE(eventually([&] { return overlayShown(*c) && modes() == bit; })) << hotkey;
        ASSERT_EQ(std::system("xdotool key Escape"), 0);
        EXPECT_TRUE(eventually([&] { return !overlayShown(*c) && modes() == 0ul; })) << hotkey;
    }
    // Escape outside a mode is not the helper's.
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_EQ(::kill(child->Pid(), 0), 0);

    ASSERT_TRUE(x11::SendMessage(*c, owner, kHotkeyMessage, {kLiveZoomHotkey, 0}).has_value());
    ASSERT_TRUE(eventually([&] { return overlayShown(*c); }));
    ::close(fds[1]);
    auto ended = child->Drain(nullptr, nullptr, {}, std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, process::DrainEnd::Ended);
    auto exit = child->Wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->Success()) << exit->Text();  // it left by itself
    EXPECT_TRUE(eventually([&] { return !overlayShown(*c); }));
}

// The helper with a lifeline that this test holds; ended (the lifeline closed) with the object.
struct RunningHelper {
    int lifeline = -1;
    std::optional<process::Child> child;
    RunningHelper() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        auto options = process::Command(ZOOM_HELPER);
        options.pipeStdout = options.pipeStderr = false;
        auto env = process::CurrentEnv();
        env.push_back("GLYPHWICK_LIFELINE_FD=3");
        options.env = process::MergeEnv(env);
        options.passFd = fds[0];
        if (auto spawned = process::Child::Spawn(options))
            child.emplace(std::move(*spawned));
        ::close(fds[0]);
        lifeline = fds[1];
    }
    ~RunningHelper() {
        if (lifeline >= 0)
            ::close(lifeline);
        if (child)
            (void)child->Wait();
    }
};

// The colour the screen shows at a point (what the overlay draws, when it is up).
unsigned long screenPixel(x11::Connection& c, int x, int y) {
    XImage* image = XGetImage(c.Dpy(), c.Root(), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image)
        XDestroyImage(image);
    return pixel;
}

// Live zoom shows what the figure beneath draws now, not a picture of when it started, and takes no
// input: a click and the wheel reach the window beneath.
TEST(ZoomHelper, LiveZoomFollowsTheScreenAndLetsClicksAndTheWheelThrough) {
    testing::EnsureXvfb();
    auto c = x11::Connection::Open().value();
    // The figure on a connection of its own, whose events nothing else reads or discards.
    auto fc = x11::Connection::Open().value();
    Display* dpy = fc->Dpy();
    const int width = DisplayWidth(dpy, c->Screen()), height = DisplayHeight(dpy, c->Screen());
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xff0000;
    a.event_mask = ButtonPressMask;
    // Narrower than the screen, so it is not taken for the overlay.
    Window figure = XCreateWindow(dpy, fc->Root(), 0, 0, width - 2, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(dpy, figure);
    XSync(dpy, False);
    ASSERT_EQ(std::system(fmt::format("xdotool mousemove {} {}", width / 2, height / 2).c_str()), 0);

    RunningHelper helper;
    ASSERT_TRUE(helper.child.has_value());
    x11::WindowId owner = 0;
    ASSERT_TRUE(eventually([&] {
        owner = x11::FindWindowByClass(*c, kHelperClass).value_or(0);
        return owner != 0;
    }));
    ASSERT_TRUE(x11::SendMessage(*c, owner, kHotkeyMessage, {kLiveZoomHotkey, 0}).has_value());
    ASSERT_TRUE(eventually([&] { return overlayShown(*c); }));
    auto frames = [&] { return x11::CardinalProperty(*c, owner, "_GLYPHWICK_ZOOM_FRAMES").value_or(0); };
    const auto before = frames();
    EXPECT_TRUE(eventually([&] { return frames() > before + 10; }));  // it redraws by itself
    EXPECT_TRUE(eventually([&] { return screenPixel(*c, width / 2, height / 2) == 0xff0000; }));

    // The figure changes beneath the overlay: the zoom shows the change.
    XSetWindowBackground(dpy, figure, 0x0000ff);
    XClearWindow(dpy, figure);
    XSync(dpy, False);
    EXPECT_TRUE(eventually([&] { return screenPixel(*c, width / 2, height / 2) == 0x0000ff; }));
    EXPECT_TRUE(overlayShown(*c));

    // A click and the wheel under the overlay are the figure's.
    XSync(dpy, True);
    ASSERT_EQ(std::system("xdotool click 1 click 4"), 0);
    std::vector<unsigned> buttons;
    EXPECT_TRUE(eventually([&] {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == ButtonPress && e.xbutton.window == figure)
                buttons.push_back(e.xbutton.button);
        }
        return buttons.size() >= 2;
    }));
    EXPECT_EQ(buttons, (std::vector<unsigned>{1, 4}));
    EXPECT_TRUE(overlayShown(*c));

    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(eventually([&] { return !overlayShown(*c); }));
    XDestroyWindow(dpy, figure);
    XSync(dpy, False);
}

// After Escape in the helper the program's view of the modes follows: the next toggle turns zoom on
// again rather than off.
TEST(ZoomHelper, TheServiceFollowsAModeLeftWithEscape) {
    testing::EnsureXvfb();
    testing::TempDir dir;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string old = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    {
        Zoom service({ZOOM_HELPER});
        ASSERT_TRUE(service.EnsureStarted().has_value());
        auto c = x11::Connection::Open().value();
        ASSERT_TRUE(eventually([&] { return x11::FindWindowByClass(*c, kHelperClass).value_or(0) != 0; }));
        ASSERT_TRUE(service.ToggleLiveZoom().has_value());
        ASSERT_TRUE(eventually([&] { return overlayShown(*c); }));
        // The helper takes its Escape grab just after the mode shows; a key before that reaches no one,
        // so the key is pressed again until the mode is left (Escape outside a mode does nothing).
        ASSERT_TRUE(eventually([&] {
            EXPECT_EQ(std::system("xdotool key Escape"), 0);
            std::this_thread::sleep_for(100ms);
            return !overlayShown(*c);
        }));
        ASSERT_TRUE(service.ToggleLiveZoom().has_value());
        EXPECT_TRUE(service.LiveZoomActive());
        EXPECT_TRUE(eventually([&] { return overlayShown(*c); }));
        ASSERT_TRUE(service.Stop().has_value());
    }
    if (saved)
        ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace glyphwick::screeningzoom
