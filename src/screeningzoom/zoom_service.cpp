/*
 * Runs the zoom helper as a child process and drives it with X11 client messages. EnsureStarted
 * locates the helper once, writes its settings, spawns it and hands the child to a watcher thread.
 * Each start and each Stop increments generation_, so a watcher clears pid_ and the mode flags
 * only for the helper it was started with. The toggles refresh the flags from the helper's window,
 * send a hot-key message, then flip the flags locally, and the context menu labels its items from
 * the same flags.
 */
#include "screeningzoom/zoom_service.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/json.h"
#include "platform/process/process.h"
#include "platform/x11/menu.h"
#include "platform/x11/x11.h"

namespace glyphwick::screeningzoom {

namespace stdfs = std::filesystem;

// Takes the first of APPDATA and XDG_CONFIG_HOME that is set, non-empty and absolute, so a
// relative value counts as unset. Otherwise HOME=/home/u gives
// /home/u/.config/zoomit/settings.json. Fails only when HOME is also unset or empty.
Result<stdfs::path> SettingsPath() {
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME"})
        if (const char* v = std::getenv(name); v && *v && stdfs::path(v).is_absolute())
            return stdfs::path(v) / "zoomit" / "settings.json";
    if (const char* home = std::getenv("HOME"); home && *home)
        return stdfs::path(home) / ".config" / "zoomit" / "settings.json";
    return Fail("APPDATA 环境变量未设置");
}

std::string SettingsText() {
    Json settings = {{"autoStart", false},
                     {"drawHotkey", {{"mods", 0}, {"vk", 0}}},
                     {"liveZoomHotkey", {{"mods", 0}, {"vk", 0}}},
                     {"penWidth", 5},
                     {"zoomHotkey", {{"mods", 0}, {"vk", 0}}}};
    return settings.dump(2);
}

std::vector<stdfs::path> HelperCandidates(const stdfs::path& appRoot, const stdfs::path& programDir) {
    return {appRoot / "resources/screeningzoom/glyphwick-zoom", programDir / "glyphwick-zoom"};
}

Zoom::Zoom(std::vector<stdfs::path> candidates) : candidates_(std::move(candidates)) {}

Zoom::~Zoom() { (void)Stop(); }

Status Zoom::EnsureStarted() {
    std::lock_guard lock(mu_);
    if (pid_ > 0)
        return {};
    if (!helperPath_) {
        // The search runs once: after a miss, helperMissing_ makes every later call return success
        // without starting anything, and a hit stays in helperPath_ for later starts.
        if (helperMissing_)
            return {};
        for (const auto& candidate : candidates_) {
            std::error_code ec;
            if (stdfs::is_regular_file(candidate, ec)) {
                helperPath_ = candidate;
                break;
            }
        }
        if (!helperPath_) {
            helperMissing_ = true;
            return {};
        }
    }
    // Written on every start, replacing whatever the helper saved; a failure does not stop the start.
    if (auto path = SettingsPath()) {
        std::error_code ec;
        stdfs::create_directories(path->parent_path(), ec);
        (void)glyphwick::fs::WriteFile(*path, SettingsText());
    }
    process::Options options = process::Command(*helperPath_);
    options.pipeStdout = false;
    options.pipeStderr = false;
    // The helper ends when it reads end of file here: it never outlives the program, however the
    // program ends.
    if (const int lifeline = process::LifelineFd(); lifeline >= 0) {
        auto env = process::CurrentEnv();
        env.push_back("GLYPHWICK_LIFELINE_FD=3");
        options.env = process::MergeEnv(env);
        options.passFd = lifeline;
    }
    auto child = process::Child::Spawn(options);
    if (!child)
        return Fail(Error::Wrap("start zoomit helper", child.error()));
    pid_ = child->Pid();
    const auto generation = ++generation_;
    liveZoomActive_ = drawActive_ = false;
    // The helper may end by itself; then it is forgotten, unless a newer one was started meanwhile.
    watcher_ = std::jthread([this, generation, previous = std::move(watcher_),
                             child = std::move(*child)](std::stop_token stop) mutable {
        // The old watcher is moved in and joined here rather than replaced by assignment.
        // Assignment would join it while mu_ is held, although that watcher needs mu_ to finish.
        if (previous.joinable())
            previous.join();
        (void)child.Drain(nullptr, nullptr, stop);
        (void)process::KillGroup(child.Pid());
        (void)child.WaitExited();
        {
            // Reached after the helper ended or Stop requested a stop, with the group already
            // killed and reaped. The flags are cleared only while generation still matches, so an
            // old helper's watcher never clears the pid of a newer one.
            std::lock_guard lock(mu_);
            if (generation_ == generation) {
                pid_ = -1;
                liveZoomActive_ = drawActive_ = false;
            }
        }
        (void)child.Wait();
    });
    return {};
}

Status Zoom::Stop() {
    std::jthread watcher;
    {
        std::lock_guard lock(mu_);
        if (pid_ > 0)
            TRY(process::KillGroup(pid_));
        // Incremented even when no helper runs, so a watcher still finishing leaves the reset
        // state alone.
        ++generation_;
        pid_ = -1;
        liveZoomActive_ = drawActive_ = false;
        watcher = std::move(watcher_);
    }
    watcher.request_stop();
    return {};  // the watcher is joined here, after the lock
}

Status Zoom::send(long hotkey) {
    auto* c = TRY(x11::ThisThread());
    auto window = TRY(x11::FindWindowByClass(*c, kHelperClass));
    if (window == 0)
        return Fail("zoomit 进程未运行");
    (void)x11::SendMessage(*c, window, kHotkeyMessage, {hotkey, 0});
    return {};
}

void Zoom::syncModes() {
    {
        std::lock_guard lock(mu_);
        // mu_ is released before any X11 call; a missing connection, window or property leaves the
        // flags unchanged.
        if (pid_ <= 0)
            return;
    }
    auto c = x11::ThisThread();
    if (!c)
        return;
    auto window = x11::FindWindowByClass(**c, kHelperClass);
    if (!window || *window == 0)
        return;
    auto modes = x11::CardinalProperty(**c, *window, kModesProperty);
    if (!modes)
        return;  // a helper that does not publish them: our own view stands
    std::lock_guard lock(mu_);
    // For example, modes 3 sets both flags and modes 2 only the pen.
    liveZoomActive_ = (*modes & 1) != 0;
    drawActive_ = (*modes & 2) != 0;
}

Status Zoom::ToggleLiveZoom() {
    // The local flip starts from the synced state and happens only after send succeeded; the pen
    // flag is cleared in either direction.
    syncModes();
    TRY(send(kLiveZoomHotkey));
    std::lock_guard lock(mu_);
    liveZoomActive_ = !liveZoomActive_;
    drawActive_ = false;
    return {};
}

Status Zoom::ToggleDraw() {
    syncModes();
    TRY(send(kDrawHotkey));
    std::lock_guard lock(mu_);
    drawActive_ = !drawActive_;
    return {};
}

bool Zoom::ExitDraw() {
    syncModes();
    if (!DrawActive())
        return false;
    return ToggleDraw().has_value();
}

bool Zoom::LiveZoomActive() {
    std::lock_guard lock(mu_);
    return liveZoomActive_;
}

bool Zoom::DrawActive() {
    std::lock_guard lock(mu_);
    return drawActive_;
}

pid_t Zoom::HelperPid() {
    std::lock_guard lock(mu_);
    return pid_;
}

std::string Zoom::ShowContextMenu(std::stop_token stop) {
    syncModes();
    bool zoom = false, draw = false;
    {
        std::lock_guard lock(mu_);
        zoom = liveZoomActive_;
        draw = drawActive_;
    }
    std::vector<x11::MenuItem> items{
        {zoom ? "退出实时缩放" : "进入实时缩放", false, false},
        {"", false, true},
        {draw ? "画笔 (右键退出)" : "画笔", draw, false},
    };
    auto chosen = x11::ShowMenu(items, stop);
    if (!chosen || !*chosen)
        return "";
    // Lets the menu vanish from the screen before the helper takes its picture of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    // Index 0 is the live zoom item, and its command comes from zoom as read before the menu, so
    // with live zoom on it yields livezoom-off. Any other index gives draw-toggle.
    if (**chosen == 0)
        return zoom ? "livezoom-off" : "livezoom-on";
    return "draw-toggle";
}

}  // namespace glyphwick::screeningzoom
