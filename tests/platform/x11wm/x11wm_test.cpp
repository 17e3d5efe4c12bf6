// What needs a window manager: frames around clients, activation through _NET_ACTIVE_WINDOW, full
// screen through _NET_WM_STATE, and stacking of framed windows. openbox runs on this program's Xvfb.
#include "platform/x11/x11.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/x11/client/client_process.h"
#include "platform/x11wm/openbox_ready.h"
#include "support/xvfb.h"

namespace glyphwick::x11 {
namespace {

using namespace std::chrono_literals;
using testing::ClientProcess;

// The window manager applies requests on its own time; this waits for the outcome (a guard, not a
// measurement).
template <typename F>
bool eventually(F f, std::chrono::milliseconds guard = 5s) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class WithWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureXvfb();
        c_ = std::move(*Connection::Open());
        wm_ = std::make_unique<ClientProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
        // The check window comes early in openbox's start; the theme property comes once it has loaded
        // its configuration and is about to manage windows. Under load the gap is seconds.
        ASSERT_TRUE(eventually([&] { return HasWindowManager(*c_) && themeLoaded(); }, 60s)) << "openbox did not start";
    }
    void TearDown() override { wm_.reset(); }

    ClientProcess client() { return ClientProcess({X11_TEST_CLIENT}); }
    // Managed: reparented into a frame and mapped again.
    WindowId managed(ClientProcess& p) {
        auto w = p.WaitMapped(60s);
        EXPECT_TRUE(eventually([&] {
            auto top = VisibleTopLevels(*c_).value_or(std::vector<WindowId>{});
            return std::find(top.begin(), top.end(), w) != top.end();
        }));
        return w;
    }

    bool themeLoaded() { return testing::OpenboxThemeLoaded(c_->Dpy()); }

    std::unique_ptr<Connection> c_;
    std::unique_ptr<ClientProcess> wm_;
};

TEST_F(WithWindowManager, ClientsAreFoundThroughTheirFrames) {
    auto p = client();
    auto w = managed(p);
    EXPECT_EQ(FindWindowByPid(*c_, p.Pid(), 5s).value_or(0), w);
    EXPECT_EQ(WindowPid(*c_, w), p.Pid());
    EXPECT_EQ(TopLevelOf(*c_, w), w);
}

TEST_F(WithWindowManager, ActivationGoesThroughTheWindowManager) {
    auto a = client(), b = client();
    auto wa = managed(a), wb = managed(b);
    ASSERT_TRUE(Activate(*c_, wa).has_value());
    EXPECT_TRUE(eventually([&] { return ActiveWindow(*c_) == wa; }));
    ASSERT_TRUE(Activate(*c_, wb).has_value());
    EXPECT_TRUE(eventually([&] { return ActiveWindow(*c_) == wb; }));
    EXPECT_TRUE(eventually([&] { return VisibleTopLevels(*c_).value_or(std::vector<WindowId>{0}).front() == wb; }));
}

TEST_F(WithWindowManager, FullScreenWithoutFrameCoversTheMonitor) {
    auto p = client();
    auto w = managed(p);
    ASSERT_TRUE(StripFrame(*c_, w).has_value());
    ASSERT_TRUE(SetFullscreen(*c_, w, true).has_value());
    EXPECT_TRUE(eventually([&] { return Geometry(*c_, w).value_or(Rect{}) == (Rect{0, 0, 1920, 1080}); }))
        << Geometry(*c_, w).value_or(Rect{}).width;
}

TEST_F(WithWindowManager, FramedWindowsStackBelowEachOther) {
    auto a = client(), b = client(), d = client();
    auto wa = managed(a), wb = managed(b), wd = managed(d);
    auto order = [&] {
        std::vector<WindowId> ours;
        for (auto w : StackingOrder(*c_).value_or(std::vector<WindowId>{}))
            if (w == wa || w == wb || w == wd)
                ours.push_back(w);
        return ours;  // bottom to top
    };
    ASSERT_TRUE(Activate(*c_, wa).has_value());
    ASSERT_TRUE(eventually([&] { return !order().empty() && order().back() == wa; }));
    ASSERT_TRUE(StackBelow(*c_, wd, wa).has_value());
    ASSERT_TRUE(StackBelow(*c_, wb, wd).has_value());
    EXPECT_TRUE(eventually([&] { return order() == std::vector<WindowId>{wb, wd, wa}; }));
    ASSERT_TRUE(StackBelow(*c_, wa, 0).has_value());
    EXPECT_TRUE(eventually([&] { return order().front() == wa; }));
}

}  // namespace
}  // namespace glyphwick::x11
