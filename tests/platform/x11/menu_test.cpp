// The screening menu's halves on bare Xvfb, driven by xdotool as a user would: the pop-up menu's
// choice, dismissal and stop; the right-button grab taking the clicks on the windows it watches only,
// without ever leaving the pointer frozen.
#include "platform/x11/menu.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/client/client_process.h"
#include "support/xvfb.h"

// fontconfig keeps a little of the configuration it parses on first use (through pango) for the life
// of the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace glyphwick::x11 {
namespace {

using namespace std::chrono_literals;
using testing::ClientProcess;

// Runs xdotool on this program's display and waits for it.
void xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    ClientProcess p(args);
    ASSERT_EQ(p.WaitExit(), 0) << args[1];
}

// A guard against hangs while the menu maps, not a measurement.
template <typename F>
bool eventually(F f) {
    for (int i = 0; i < 1000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

const std::vector<MenuItem> kItems{{"进入实时缩放", false, false}, {"", false, true}, {"画笔", true, false}};

// The menu's window once it is on the screen.
Rect shownMenu(Connection& c) {
    Rect at{};
    EXPECT_TRUE(eventually([&] {
        auto w = FindWindowByClass(c, "GlyphwickMenu");
        if (!w || *w == 0)
            return false;
        auto g = Geometry(c, *w);
        if (!g || g->width == 0)
            return false;
        at = *g;
        return true;
    })) << "the menu never showed";
    return at;
}

struct MenuCase {
    const char* what;
    // Acts on the shown menu; y offsets are the item rows (first at 3, the separator, then the pen).
    std::function<void(const Rect&)> act;
    std::optional<int> chosen;
};

TEST(Menu, ChoosingAndDismissing) {
    testing::EnsureXvfb();
    auto c = std::move(*Connection::Open());
    auto clickAt = [](int x, int y) {
        xdo({"mousemove", std::to_string(x), std::to_string(y)});
        xdo({"click", "1"});
    };
    const MenuCase cases[] = {
        {"the first item", [&](const Rect& m) { clickAt(m.x + 20, m.y + 3 + 17); }, 0},
        {"the item after the separator", [&](const Rect& m) { clickAt(m.x + 20, m.y + 3 + 34 + 9 + 17); }, 2},
        {"the separator", [&](const Rect& m) { clickAt(m.x + 20, m.y + 3 + 34 + 4); }, std::nullopt},
        {"a click elsewhere", [&](const Rect& m) { clickAt(m.x + m.width + 50, m.y + m.height + 50); }, std::nullopt},
        {"Escape", [](const Rect&) { xdo({"key", "Escape"}); }, std::nullopt},
    };
    for (const auto& cs : cases) {
        xdo({"mousemove", "200", "200"});
        auto shown = std::async(std::launch::async, [] { return ShowMenu(kItems); });
        const auto menu = shownMenu(*c);
        EXPECT_EQ(menu.x, 200) << cs.what;
        cs.act(menu);
        ASSERT_EQ(shown.wait_for(20s), std::future_status::ready) << cs.what;
        auto got = shown.get();
        ASSERT_TRUE(got.has_value()) << cs.what << ": " << got.error().Message();
        EXPECT_EQ(*got, cs.chosen) << cs.what;
        // Gone from the screen, and the pointer is free again.
        EXPECT_TRUE(eventually([&] { return FindWindowByClass(*c, "GlyphwickMenu").value_or(1) == 0; })) << cs.what;
    }
}

TEST(Menu, AStopRequestClosesItAsDismissed) {
    testing::EnsureXvfb();
    auto c = std::move(*Connection::Open());
    std::stop_source stop;
    auto shown = std::async(std::launch::async, [&] { return ShowMenu(kItems, stop.get_token()); });
    shownMenu(*c);
    stop.request_stop();
    ASSERT_EQ(shown.wait_for(20s), std::future_status::ready);
    auto got = shown.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::nullopt);
}

TEST(RightClickGrab, TakesPressesOnWatchedWindowsOnlyAndNeverFreezesThePointer) {
    testing::EnsureXvfb();
    auto c = std::move(*Connection::Open());
    ClientProcess client({X11_TEST_CLIENT});
    const WindowId window = client.WaitMapped();
    std::mutex mu;
    std::vector<WindowId> asked;
    auto grab = RightClickGrab::Start([&](WindowId on) {
        std::lock_guard lock(mu);
        asked.push_back(on);
    });
    ASSERT_TRUE(grab.has_value()) << grab.error().Message();
    (*grab)->Watch(window);
    // The client's window lies at 40,30 with 320x200.
    xdo({"mousemove", "100", "100"});
    xdo({"click", "3"});
    // The left button is not grabbed: its click arriving first shows the right one was taken and
    // the pointer was not left frozen.
    xdo({"click", "1"});
    EXPECT_EQ(client.Line(), "button 1");
    // A window not watched (any more) gets its right-clicks.
    (*grab)->Forget(window);
    xdo({"click", "3"});
    EXPECT_EQ(client.Line(), "button 3");
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, (std::vector<WindowId>{window}));
}

}  // namespace
}  // namespace glyphwick::x11
