// Screening under openbox, which gives new windows the focus: warm slides that map while the
// presenter moves must come up below the current slide, and the slide in the state is the one on
// top with the focus when the next key comes.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/client/client_process.h"
#include "platform/x11wm/openbox_ready.h"
#include "runtimefixture/runtime_fixture.h"
#include "screening/session.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

// After gtest, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
#undef Status

// fontconfig keeps a little of the configuration it parses on first use (through pango, for the slide
// counter) for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace glyphwick::screening {
namespace {

using namespace std::chrono_literals;

struct NoRuns final : runctl::RunController {
    Status SaveAndRun(std::string_view, std::string_view) override { return {}; }
    Result<bool> Stop() override { return false; }
    bool IsRunning() override { return false; }
    void Shutdown() override {}
};

// A guard against hangs, not a measurement.
template <typename P>
bool eventually(P p, std::chrono::seconds guard = 120s) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < end) {
        if (p())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class UnderOpenbox : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureXvfb();
        c_ = x11::Connection::Open().value();
        wm_ = std::make_unique<testing::ClientProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
        ASSERT_TRUE(eventually([&] { return x11::HasWindowManager(*c_) && testing::OpenboxThemeLoaded(c_->Dpy()); }))
            << "openbox did not start";
        locations_.runtime = testing::SharedRuntime();
        workspaces_.current = root_ / "Scripts/工作区";
        service_ = std::make_unique<ScreeningSession>(workspaces_, locations_, testing::SharedLauncher(), runs_, Callbacks{});
    }
    void TearDown() override {
        service_.reset();
        wm_.reset();
    }
    void scene(const std::string& name) {
        testing::WriteFile(workspaces_.current / name / "main.py",
                           "import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\n"
                           "plt.gcf().canvas.manager.set_window_title('" + name + "')\nplt.show()\n");
    }
    std::string title(x11::WindowId w) {
        char* name = nullptr;
        std::string text;
        if (w && XFetchName(c_->Dpy(), w, &name) && name) {
            text = name;
            XFree(name);
        }
        c_->Discard();
        return text;
    }
    // The window manager's active window and the visible window on top both show that slide, and
    // no move is under way.
    bool onTop(const std::string& name) {
        if (service_->Moving())
            return false;
        auto top = x11::VisibleTopLevels(*c_);
        c_->Discard();
        return top && !top->empty() && title(top->front()) == name && title(x11::ActiveWindow(*c_)) == name;
    }
    std::size_t visibleSlides() {
        auto top = x11::VisibleTopLevels(*c_);
        c_->Discard();
        return top ? top->size() : 0;
    }

    testing::TempAppRoot root_;
    testing::FixedLocations locations_;
    testing::FakeWorkspaces workspaces_;
    NoRuns runs_;
    std::unique_ptr<x11::Connection> c_;
    std::unique_ptr<testing::ClientProcess> wm_;
    std::unique_ptr<ScreeningSession> service_;
};

TEST_F(UnderOpenbox, TheSlideInTheStateIsOnTopWithTheFocus) {
    const std::vector<std::string> names{"a", "b", "c", "d", "e"};
    for (const auto& n : names)
        scene(n);
    ASSERT_TRUE(service_->Start({names, 0, 3, "crossfade", ""}).has_value());
    // The warm slides b and c have mapped, and a kept the top and the focus.
    ASSERT_TRUE(eventually([&] { return visibleSlides() >= 3 && onTop("a"); }));
    struct Step {
        std::string keys, shows;
    };
    for (const auto& [keys, shows] : std::initializer_list<Step>{
             {"Next", "b"}, {"Next", "c"}, {"Prior", "b"}, {"4 Return", "d"}, {"Next", "e"}, {"Home", "a"}}) {
        ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
        ASSERT_TRUE(eventually([&] { return onTop(shows); })) << keys << " → " << title(x11::ActiveWindow(*c_));
        EXPECT_EQ(service_->State().CurrentSceneName, shows) << keys;
        // The slide that entered the pool with this move maps later; the top stays.
        ASSERT_TRUE(eventually([&] { return service_->ProcessIds().size() >= 3 && onTop(shows); })) << keys;
    }
    service_->Stop();
}

}  // namespace
}  // namespace glyphwick::screening
