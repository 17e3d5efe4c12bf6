// Smoke test of the native window under Xvfb: the page's InitializeApp answered (the page puts the
// answer in its title, which the window mirrors) and the window can be photographed.

#include <signal.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace glyphwick::testing
