// The zoom helper service: where its settings go, and the helper's life (start, hot-key messages, the
// two mode flags, an end by itself, stop) against a stand-in helper, the X test client with the
// helper's window class logging each hot-key message it receives.
#include "screeningzoom/zoom_service.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick::screeningzoom {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A guard against hangs while the helper maps its window or a message arrives, not a measurement.
template <typename F>
bool eventually(F f) {
    // The deadline is fixed once, before the first check, and the predicate is polled every 10 ms,
    // so a false result means twenty seconds passed without it holding, not that it failed once.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Sets environment variables for one test and puts the old values back.
class Env {
public:
    // Only the first Set of a name records its value, so however often a test sets a variable, the
    // destructor puts back the value it had before this Env touched it. A nullopt value unsets the
    // variable rather than setting it empty.
    void Set(const char* name, std::optional<std::string> value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Each recorded name goes back to its earlier value, and a name that was unset before the
    // first Set is unset again.
    ~Env() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // Keyed by variable name; nullopt records that the variable was unset, which differs from an
    // empty value.
    std::map<std::string, std::optional<std::string>> saved_;
};

// A nullopt field leaves that variable unset, while an empty string sets it to the empty value;
// the two rows for APPDATA show they resolve the same way.
struct PathCase {
    std::optional<std::string> appData, xdg, home;
    std::string want;  // empty: an error
};

// The cases pin the order: a set, absolute APPDATA wins; an empty APPDATA falls through to
// XDG_CONFIG_HOME; relative values in both are passed over for HOME plus .config; with none of the
// three set there is no path at all.
TEST(ZoomSettings, PathFollowsAppDataThenXdgThenHome) {
    const PathCase cases[] = {
        {"/a", "/x", "/h", "/a/zoomit/settings.json"},
        {std::nullopt, "/x", "/h", "/x/zoomit/settings.json"},
        {"", "/x", "/h", "/x/zoomit/settings.json"},
        {"relative", "also-relative", "/h", "/h/.config/zoomit/settings.json"},
        {std::nullopt, std::nullopt, "/h", "/h/.config/zoomit/settings.json"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // One Env per case, destroyed at the end of the iteration, so every case starts from the
        // process's own environment and not the one the previous case left.
        Env env;
        env.Set("APPDATA", c.appData);
        env.Set("XDG_CONFIG_HOME", c.xdg);
        env.Set("HOME", c.home);
        auto path = SettingsPath();
        if (c.want.empty()) {
            EXPECT_FALSE(path.has_value());
        } else {
            ASSERT_TRUE(path.has_value()) << path.error().Message();
            EXPECT_EQ(*path, stdfs::path(c.want));
        }
    }
}

// The settings turn off the helper's own hot keys (zero modifiers and zero key for each of the
// three) and start it without autostart, with a pen width of five.
TEST(ZoomSettings, NoHotKeysOfItsOwnAndAPenOfFive) {
    const auto text = SettingsText();
    // The text ends without a trailing newline; a later test compares the written file byte for
    // byte with this text.
    EXPECT_NE(text.back(), '\n');
    auto settings = Json::parse(text);
    EXPECT_EQ(settings["penWidth"], 5);
    EXPECT_EQ(settings["autoStart"], false);
    for (const char* key : {"drawHotkey", "liveZoomHotkey", "zoomHotkey"})
        EXPECT_EQ(settings[key], Json::parse(R"({"mods":0,"vk":0})")) << key;
}

// SetUp clears APPDATA and points XDG_CONFIG_HOME into the temporary folder, so settings land
// under dir_/config. The helper is a shell script that execs the X test client with the helper's
// window class and a log file, and the mode 0755 lets the service execute it.
class WithHelper : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureXvfb();
        env_.Set("APPDATA", std::nullopt);
        env_.Set("XDG_CONFIG_HOME", (dir_ / "config").string());
        helper_ = dir_ / "glyphwick-zoom";
        testing::WriteFile(helper_, "#!/bin/sh\nexec '" + std::string(X11_TEST_CLIENT) + "' --class " + kHelperClass +
                                        " --log '" + log().string() + "'\n");
        ::chmod(helper_.c_str(), 0755);
    }

    stdfs::path log() const { return dir_ / "hotkeys.log"; }
    // Empty until the client writes its first line, so a comparison made before any message
    // arrives fails and is polled again.
    std::string logged() const { return stdfs::exists(log()) ? testing::ReadFile(log()) : ""; }
    // A pid of 0 or -1 would make kill address a process group or every process, so both count as
    // not alive; -1 is what HelperPid reports when no helper runs.
    static bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

    Env env_;
    testing::TempDir dir_;
    stdfs::path helper_;
};

// The first candidate does not exist, so the service moves on to the second one and writes the
// settings file before starting it.
TEST_F(WithHelper, TheFirstCandidateFoundIsStartedWithItsSettingsWritten) {
    Zoom service({dir_ / "missing/glyphwick-zoom", helper_});
    ASSERT_TRUE(service.EnsureStarted().has_value());
    const pid_t pid = service.HelperPid();
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(testing::ReadFile(dir_ / "config/zoomit/settings.json"), SettingsText());
    // A second call keeps the running helper.
    ASSERT_TRUE(service.EnsureStarted().has_value());
    EXPECT_EQ(service.HelperPid(), pid);
}

TEST_F(WithHelper, HotKeysReachTheHelperAndTheModesFollow) {
    Zoom service({helper_});
    ASSERT_TRUE(service.EnsureStarted().has_value());
    // The first toggle is retried, since sending fails until the helper's window exists.
    ASSERT_TRUE(eventually([&] { return service.ToggleLiveZoom().has_value(); })) << "the helper's window never showed";
    EXPECT_TRUE(service.LiveZoomActive());
    ASSERT_TRUE(service.ToggleDraw().has_value());
    EXPECT_TRUE(service.DrawActive());
    // Live zoom again leaves the pen, as the helper does.
    ASSERT_TRUE(service.ToggleLiveZoom().has_value());
    EXPECT_FALSE(service.LiveZoomActive());
    EXPECT_FALSE(service.DrawActive());
    // With draw already off, ExitDraw reports false and sends nothing; after the next ToggleDraw
    // it reports true and sends the draw hot key, so the log holds five lines: live, draw, live,
    // draw, draw.
    EXPECT_FALSE(service.ExitDraw());
    ASSERT_TRUE(service.ToggleDraw().has_value());
    EXPECT_TRUE(service.ExitDraw());
    EXPECT_FALSE(service.DrawActive());
    const std::string want = "hotkey 23041\nhotkey 23042\nhotkey 23041\nhotkey 23042\nhotkey 23042\n";
    EXPECT_TRUE(eventually([&] { return logged() == want; })) << logged();
}

TEST_F(WithHelper, AHelperThatEndsByItselfIsForgottenAndStartedAgain) {
    Zoom service({helper_});
    ASSERT_TRUE(service.EnsureStarted().has_value());
    ASSERT_TRUE(eventually([&] { return service.ToggleLiveZoom().has_value(); }));
    const pid_t first = service.HelperPid();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The service notices the killed helper by itself: the pid goes back to -1 and the live-zoom
    // flag clears, and the next EnsureStarted starts a process with a new pid.
    EXPECT_TRUE(eventually([&] { return service.HelperPid() == -1; }));
    EXPECT_FALSE(service.LiveZoomActive());
    ASSERT_TRUE(service.EnsureStarted().has_value());
    EXPECT_TRUE(alive(service.HelperPid()));
    EXPECT_NE(service.HelperPid(), first);
}

TEST_F(WithHelper, StopEndsTheHelper) {
    Zoom service({helper_});
    ASSERT_TRUE(service.EnsureStarted().has_value());
    ASSERT_TRUE(eventually([&] { return service.ToggleDraw().has_value(); }));
    const pid_t pid = service.HelperPid();
    ASSERT_TRUE(service.Stop().has_value());
    EXPECT_EQ(service.HelperPid(), -1);
    EXPECT_FALSE(service.DrawActive());
    // Reaped by the service, so the pid is gone rather than a zombie.
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

TEST_F(WithHelper, WithoutAHelperZoomIsUnavailableAndNothingChanges) {
    // A candidate that does not exist is not an error for EnsureStarted; the failure shows only
    // when a hot key is sent, and the mode flag stays off.
    Zoom service({dir_ / "none/glyphwick-zoom"});
    ASSERT_TRUE(service.EnsureStarted().has_value());
    EXPECT_EQ(service.HelperPid(), -1);
    auto sent = service.ToggleLiveZoom();
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().Message(), "zoomit 进程未运行");
    EXPECT_FALSE(service.LiveZoomActive());
}

}  // namespace
}  // namespace glyphwick::screeningzoom
