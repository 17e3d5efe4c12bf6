// Smoke test of the native window under Xvfb: the page's InitializeApp answered (the page puts the
// answer in its title, which the window mirrors) and the window can be photographed.

#include <signal.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "app/program.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick::testing {
namespace {

// An X tool's output; bounded in time so a tool waiting on a window cannot hang the test.
std::string run(std::string program, std::vector<std::string> args) {
    args.insert(args.begin(), {"30", std::move(program)});
    auto out = process::RunToEnd(process::Command("timeout", std::move(args)));
    return out && out->exit.Success() ? out->out : "";
}

// The first window whose title holds name, waiting up to a minute for it.
std::string findWindow(const char* name) {
    for (int i = 0; i < 240; ++i) {
        auto found = run("xdotool", {"search", "--onlyvisible", "--name", name});
        if (!found.empty())
            return found.substr(0, found.find('\n'));
        std::this_thread::sleep_for(250ms);
    }
    return "";
}

TEST(NativeWindow, PageAnswersInitializeAppAndShows) {
    auto display = EnsureXvfb();
    TempAppRoot root;
    LinkSharedRuntime(root.Path());
    // GTK and WebKit keep caches for the life of the process; only the program's own exit code matters here.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    Program program(root.Path(), {}, display);

    auto window = findWindow("Glyphwick");
    ASSERT_FALSE(window.empty()) << "no window; stderr: " << program.Stderr();
    // The page's InitializeApp reached the backend through the script message handler: the first
    // scene exists. The placeholder page also writes the answer into its title.
    for (int i = 0; i < 240 && !std::filesystem::exists(root / "Scripts/工作区_01/示例函数图/main.py"); ++i)
        std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(std::filesystem::exists(root / "Scripts/工作区_01/示例函数图/main.py")) << program.Stderr();
    std::string title;
    for (int i = 0; i < 40; ++i) {  // the title follows the answer within moments
        title = run("xprop", {"-id", window, "_NET_WM_NAME"});
        if (title.find("示例函数图") != std::string::npos)
            break;
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(title == "_NET_WM_NAME(UTF8_STRING) = \"Glyphwick · 工作区_01 · 示例函数图\"\n" ||
                title == "_NET_WM_NAME(UTF8_STRING) = \"Glyphwick\"\n")
        << title;
    // Frameless: the window asks the window manager for no decorations.
    EXPECT_NE(run("xprop", {"-id", window, "_MOTIF_WM_HINTS"}).find("0x2, 0x0, 0x0"), std::string::npos);

    auto shot = root / "window.png";
    run("import", {"-window", window, shot.string()});
    ASSERT_TRUE(std::filesystem::exists(shot));
    auto size = run("identify", {"-format", "%w %h", shot.string()});
    EXPECT_EQ(size, "1699 922") << "window size from the 1920 x 1080 work area";

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Stderr();
    EXPECT_EQ(program.Stdout(), "");
}

TEST(NativeWindow, SecondStartShowsTheErrorBox) {
    auto display = EnsureXvfb();
    TempAppRoot first, second;
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    Program running(first.Path(), {}, display);
    ASSERT_FALSE(findWindow("Glyphwick").empty()) << running.Stderr();

    Program again(second.Path(), {}, display);
    auto box = findWindow("Glyphwick Startup Error");
    ASSERT_FALSE(box.empty()) << again.Stderr();
    run("xdotool", {"windowfocus", "--sync", box});
    run("xdotool", {"key", "--window", box, "Return"});
    EXPECT_EQ(again.Wait(), 1);
    EXPECT_FALSE(std::filesystem::exists(second / "Scripts"));

    running.Signal(SIGTERM);
    EXPECT_EQ(running.Wait(), 0) << running.Stderr();
}

// The window's outer rectangle as the X server has it: x, y, width, height.
std::array<int, 4> geometry(const std::string& window) {
    std::array<int, 4> g{-1, -1, -1, -1};
    auto out = run("xdotool", {"getwindowgeometry", "--shell", window});
    for (auto [key, slot] : {std::pair{"X=", 0}, {"Y=", 1}, {"WIDTH=", 2}, {"HEIGHT=", 3}}) {
        auto at = out.find(std::string("\n") + key);
        if (at == std::string::npos && out.starts_with(std::string(key)))
            at = 0;
        else if (at != std::string::npos)
            ++at;
        if (at != std::string::npos)
            g[slot] = std::atoi(out.c_str() + at + std::strlen(key));
    }
    return g;
}

bool eventually(const std::function<bool()>& f) {
    for (int i = 0; i < 240; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// Under a window manager that gives the frameless window no frame to hold, the teacher drags its
// bottom-right corner: the window follows, and the next start comes back at that size and place.
TEST(NativeWindow, ResizedFromItsCornerAndBackAtTheNextStart) {
    auto display = EnsureXvfb();
    TempAppRoot root;
    LinkSharedRuntime(root.Path());
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // Ended with its group when the test ends.
    auto wm = process::Child::Spawn(process::Command("openbox", {"--sm-disable"}));
    ASSERT_TRUE(wm) << wm.error().Message();
    // openbox publishes its theme once it has loaded its configuration and manages windows.
    ASSERT_TRUE(eventually([] { return run("xprop", {"-root", "_OB_THEME"}).find(" = ") != std::string::npos; }))
        << "openbox did not start";

    std::array<int, 4> resized{};
    {
        Program program(root.Path(), {}, display);
        auto window = findWindow("Glyphwick");
        ASSERT_FALSE(window.empty()) << program.Stderr();
        // The page is up when InitializeApp has made the first scene; the web view then takes the pointer.
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "Scripts/工作区_01/示例函数图/main.py"); }));
        std::array<int, 4> before{};
        ASSERT_TRUE(eventually([&] {
            before = geometry(window);
            return before[2] == 1699 && before[3] == 922;
        })) << "computed size from the 1920 x 1080 work area; got " << before[2] << " x " << before[3];
        const int cornerX = before[0] + before[2] - 2, cornerY = before[1] + before[3] - 2;
        run("xdotool", {"mousemove", "--sync", std::to_string(cornerX - 40), std::to_string(cornerY - 40)});
        run("xdotool", {"mousemove", "--sync", std::to_string(cornerX), std::to_string(cornerY)});
        run("xdotool", {"mousedown", "1"});
        // The window manager takes the pointer once the press has reached it; moving in steps lets it follow.
        for (int step = 1; step <= 10; ++step) {
            std::this_thread::sleep_for(50ms);
            run("xdotool", {"mousemove", std::to_string(cornerX - 30 * step), std::to_string(cornerY - 15 * step)});
        }
        std::this_thread::sleep_for(200ms);
        run("xdotool", {"mouseup", "1"});
        ASSERT_TRUE(eventually([&] {
            resized = geometry(window);
            return std::abs(resized[2] - (before[2] - 300)) <= 4 && std::abs(resized[3] - (before[3] - 150)) <= 4;
        })) << "after the drag the window is " << resized[2] << " x " << resized[3];
        EXPECT_EQ(resized[0], before[0]) << "the top-left corner stays";
        EXPECT_EQ(resized[1], before[1]);
        program.Signal(SIGTERM);
        ASSERT_EQ(program.Wait(), 0) << program.Stderr();
    }
    ASSERT_TRUE(std::filesystem::exists(root / "config/window.json"));

    Program again(root.Path(), {}, display);
    auto window = findWindow("Glyphwick");
    ASSERT_FALSE(window.empty()) << again.Stderr();
    std::array<int, 4> back{};
    EXPECT_TRUE(eventually([&] {
        back = geometry(window);
        return back == resized;
    })) << "back at " << back[0] << "," << back[1] << " " << back[2] << " x " << back[3] << " instead of " << resized[0]
        << "," << resized[1] << " " << resized[2] << " x " << resized[3];
    again.Signal(SIGTERM);
    EXPECT_EQ(again.Wait(), 0) << again.Stderr();
}

}  // namespace
}  // namespace glyphwick::testing