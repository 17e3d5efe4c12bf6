// The real glyphwick-zoom: Escape leaves its mode and nothing else, and it ends once the program that
// started it is gone (its lifeline pipe reads end of file), SIGKILL of the program included.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "platform/x11/x11.h"
#include "screeningzoom/zoom_service.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

// After gtest, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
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

// After Escape in the helper the program's view of the modes follows: the next toggle turns zoom on
// again rather than off.
TEST(ZoomHelper, TheServiceFollowsAModeLeftWithEscape) {
    testing::EnsureXvfb();
    testing::TempDir dir;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string old = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    {
        Service service({ZOOM_HELPER});
        ASSERT_TRUE(service.EnsureStarted().has_value());
        auto c = x11::Connection::Open().value();
        ASSERT_TRUE(eventually([&] { return x11::FindWindowByClass(*c, kHelperClass).value_or(0) != 0; }));
        ASSERT_TRUE(service.ToggleLiveZoom().has_value());
        ASSERT_TRUE(eventually([&] { return overlayShown(*c); }));
        ASSERT_EQ(std::system("xdotool key Escape"), 0);
        ASSERT_TRUE(eventually([&] { return !overlayShown(*c); }));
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
