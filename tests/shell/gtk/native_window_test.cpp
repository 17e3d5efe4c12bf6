// The native shell's close path with a fake backend in a real window under Xvfb. Each case runs in a
// child process, so a close that hangs fails the case instead of the test program.

#include "shell/gtk/native_window.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/process/process.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick::shell::gtk {
namespace {

using namespace std::chrono_literals;

class FakeBackend final : public Backend {
public:
    std::function<void(std::shared_ptr<Shell>)> onStartup;
    std::shared_ptr<Shell> shell;
    bool shutdown = false;

    void Startup(std::shared_ptr<Shell> s) override {
        shell = s;
        if (onStartup)
            onStartup(std::move(s));
    }
    void Shutdown() override { shutdown = true; }
    Result<OrderedJson> Call(std::string_view, const Json&) override { return Fail("no methods here"); }
};

// Runs body in a child process; its failures are written to standard error and make the exit code
// non-zero. A child that has not ended within the bound counts as hung.
void inChild(const std::filesystem::path& home, const std::function<bool()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // GTK keeps its settings under these (in memory, without a session bus); the test's root holds them.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            ::setenv(name, (home / name).c_str(), 1);
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "exception: %s\n", e.what());
        }
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    for (int i = 0; i < 1200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(100ms);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the window did not close within two minutes";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's messages above";
}

bool check(bool ok, const char* what) {
    if (!ok)
        std::fprintf(stderr, "failed: %s\n", what);
    return ok;
}

WindowOptions options(const std::filesystem::path& dir) {
    return {.title = "Glyphwick close test",
            .width = 800,
            .height = 600,
            .minWidth = 400,
            .minHeight = 300,
            .dataDir = dir,
            .findAsset = [](std::string_view) { return std::optional<PageAsset>(); }};
}

// Waits for a window of this title to be mapped (the tool runs outside the child's GTK).
bool waitForWindow(const std::string& title) {
    for (int i = 0; i < 240; ++i) {
        auto out = process::RunToEnd(
            process::Command("timeout", {"30", "xdotool", "search", "--onlyvisible", "--name", title}));
        if (out && out->exit.Success() && !out->out.empty())
            return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// The user has a file dialog open when SIGTERM asks the window to close: the dialog is abandoned,
// its call gets an error, and the window loop returns.
TEST(NativeWindowClose, OpenFileDialogDoesNotHoldTheExit) {
    testing::EnsureXvfb();
    testing::TempAppRoot root;
    inChild(root.Path(), [&] {
        FakeBackend backend;
        std::optional<Result<std::string>> picked;
        std::jthread call, quitter;
        backend.onStartup = [&](std::shared_ptr<Shell> shell) {
            call = std::jthread([&picked, shell] { picked = shell->OpenFileDialog({.title = "选择一个测试文件", .defaultName = "", .filter = {}}); });
            quitter = std::jthread([] {
                if (waitForWindow("选择一个测试文件"))
                    RequestQuit();
            });
        };
        auto ran = RunWindow(backend, options(root.Path() / "webview"));
        call.join();
        quitter.join();
        return check(ran.has_value(), "RunWindow succeeds") && check(backend.shutdown, "Shutdown ran") &&
               check(picked.has_value() && !picked->has_value() &&
                         picked->error().Message() == "the window has closed",
                     "the dialog's call is answered with the closed error");
    });
}

// Once the window has closed, what the shell is asked to do is refused at once; nothing waits for a
// main loop that no longer runs.
TEST(NativeWindowClose, ShellAfterCloseAnswersAtOnce) {
    testing::EnsureXvfb();
    testing::TempAppRoot root;
    inChild(root.Path(), [&] {
        FakeBackend backend;
        backend.onStartup = [](std::shared_ptr<Shell>) { RequestQuit(); };
        auto ran = RunWindow(backend, options(root.Path() / "webview"));
        std::optional<Status> opened;
        std::optional<Result<std::string>> saved;
        std::jthread([&] {
            backend.shell->Minimise();
            backend.shell->Emit("late", OrderedJson::object());
            opened = backend.shell->OpenURL("https://example.invalid/");
            saved = backend.shell->SaveFileDialog({.title = "保存", .defaultName = "", .filter = {}});
        }).join();
        return check(ran.has_value(), "RunWindow succeeds") &&
               check(opened && !opened->has_value() && opened->error().Message() == "the window has closed",
                     "OpenURL refused") &&
               check(saved && !saved->has_value(), "SaveFileDialog refused");
    });
}

// A picture copied in the window reaches the desktop clipboard as image/png, readable by another
// program while the window lives.
TEST(NativeWindowClipboard, CopiedPictureIsOfferedAsPng) {
    testing::EnsureXvfb();
    testing::TempAppRoot root;
    inChild(root.Path(), [&] {
        // A 6 x 4 picture made by GdkPixbuf, so the bytes are a PNG whatever its encoder writes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4);
        gdk_pixbuf_fill(pixbuf, 0xd9534fff);
        gchar* buffer = nullptr;
        gsize size = 0;
        if (!check(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr), "PNG made"))
            return false;
        const std::string png(buffer, size);
        g_free(buffer);
        g_object_unref(pixbuf);

        FakeBackend backend;
        std::optional<Result<bool>> copied;
        std::optional<Result<bool>> notPng;
        std::string targets, pasted;
        std::jthread worker;
        backend.onStartup = [&](std::shared_ptr<Shell> shell) {
            worker = std::jthread([&, shell] {
                notPng = shell->CopyImage("not a picture");
                copied = shell->CopyImage(png);
                auto xclip = [](std::string target) {
                    auto out = process::RunToEnd(process::Command(
                        "timeout", {"30", "xclip", "-selection", "clipboard", "-t", std::move(target), "-o"}));
                    return out && out->exit.Success() ? out->out : std::string();
                };
                targets = xclip("TARGETS");
                pasted = xclip("image/png");
                RequestQuit();
            });
        };
        auto ran = RunWindow(backend, options(root.Path() / "webview"));
        worker.join();
        bool pastedPng = false;
        if (GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr)) {
            bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(pasted.data()), pasted.size(), nullptr);
            bool closed = gdk_pixbuf_loader_close(loader, nullptr);
            GdkPixbuf* back = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
            pastedPng = back && gdk_pixbuf_get_width(back) == 6 && gdk_pixbuf_get_height(back) == 4;
            g_object_unref(loader);
        }
        return check(ran.has_value(), "RunWindow succeeds") &&
               check(notPng && !notPng->has_value(), "bytes that are no PNG are refused") &&
               check(copied && copied->has_value() && **copied, "CopyImage puts the picture on the clipboard") &&
               check(targets.find("image/png") != std::string::npos, "the clipboard offers image/png") &&
               check(pastedPng, "the pasted bytes are the 6 x 4 picture");
    });
}

}  // namespace
}  // namespace glyphwick::shell::gtk
