#pragma once
// The screening menu's two halves: right-clicks caught anywhere on the screen, and the pop-up menu
// drawn by us (cairo and pango, so Chinese renders without any toolkit running).
//
// Thread-safety: a RightClickGrab owns a thread and a connection of its own; it may be created and
// destroyed on any thread. ShowMenu uses the calling thread's connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/x11/x11.h"

namespace glyphwick::x11 {

// A passive grab of the right button on the root window. Each press freezes the pointer until the
// grab's thread has asked decide, which must answer at once: the press is passed on to the window
// under the pointer, or swallowed. The pointer is never left frozen.
class RightClickGrab {
public:
    enum class Decision { PassOn, Swallow };
    // decide gets the top-level window under the pointer (0 for none). Fails when the grab cannot be
    // made (another client holds the same grab).
    static Result<std::unique_ptr<RightClickGrab>> Start(std::function<Decision(WindowId)> decide);
    // Releases the grab and joins the thread.
    ~RightClickGrab();
    RightClickGrab(const RightClickGrab&) = delete;
    RightClickGrab& operator=(const RightClickGrab&) = delete;

private:
    RightClickGrab() = default;
    void run(std::stop_token stop, std::function<Decision(WindowId)> decide, std::function<void(Status)> ready);
    int wake_ = -1;  // an eventfd that ends the thread's wait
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
