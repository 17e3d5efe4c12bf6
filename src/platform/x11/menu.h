#pragma once
// The screening menu's two halves: right-clicks caught anywhere on the screen, and the pop-up menu
// drawn by us (cairo and pango, so Chinese renders without any toolkit running).
//
// Thread-safety: a RightClickGrab owns a thread and a connection of its own; it may be created and
// destroyed on any thread. ShowMenu uses the calling thread's connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/x11/x11.h"

namespace glyphwick::x11 {

// Passive grabs of the right button on chosen windows (the slides), asynchronous: a press there is
// ours and goes no further, and the grab it starts is the server's to end at the button's release,
// whatever this program does meanwhile (stopped, hung or busy), so the pointer is never frozen and
// never held past the click. Presses elsewhere are not grabbed at all.
class RightClickGrab {
public:
    // onPress gets the window pressed on, on the grab's thread. Fails when no connection can be had.
    static Result<std::unique_ptr<RightClickGrab>> Start(std::function<void(WindowId)> onPress);
    // Releases the grabs and joins the thread.
    ~RightClickGrab();
    RightClickGrab(const RightClickGrab&) = delete;
    RightClickGrab& operator=(const RightClickGrab&) = delete;

    // Grabs the right button on w, or lets it go again; done on the grab's thread, and waited for (a
    // second at most) so that a press that follows is seen the new way.
    void Watch(WindowId w);
    void Forget(WindowId w);

private:
    RightClickGrab() = default;
    void run(std::stop_token stop, std::function<void(WindowId)> onPress, std::function<void(Status)> ready);
    void wake();
    int wake_ = -1;  // an eventfd that ends the thread's wait
    std::mutex mu_;
    std::condition_variable applied_;
    std::set<WindowId> wanted_;  // guarded by mu_
    std::set<WindowId> fresh_;   // to be grabbed (again) by the thread; guarded by mu_
    std::uint64_t asked_ = 0, done_ = 0;  // changes of wanted_ asked for and applied; guarded by mu_
    std::jthread thread_;
};

struct MenuItem {
    std::string label;
    bool checked = false;
    bool separator = false;
};

// Screening's own marks over the slides, each a window that no window manager manages and that never
// takes the keyboard (the slide beneath keeps it). They are the calling connection's: they vanish with
// it, so a long-lived thread should make them.
// A curtain of one colour (0xRRGGBB) over area, on top.
Result<WindowId> ShowCurtain(Connection& c, Rect area, std::uint32_t rgb);
// A small label in the bottom right corner of area, on top: text in rgb on a backdrop of the
// opposite lightness.
Result<WindowId> ShowLabel(Connection& c, Rect area, const std::string& text, std::uint32_t rgb);
// Removes a curtain or a label; 0 does nothing.
Status RemoveMark(Connection& c, WindowId w);

// Shows the menu at the pointer and returns the index of the chosen item; nullopt when dismissed (a
// click elsewhere, Escape, or the pointer could not be had within two seconds).
// A stop request closes it as dismissed.
Result<std::optional<int>> ShowMenu(const std::vector<MenuItem>& items, std::stop_token stop = {});

}  // namespace glyphwick::x11
