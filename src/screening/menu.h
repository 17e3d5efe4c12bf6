#pragma once
// The slides' right-click menu: a passive grab of the right button on the prepared slides and a
// sequence of its own that shows one menu at a time. A right-click while the pen is drawing ends the
// pen instead.
//
// The menu is not on the slides' sequence: showing it blocks until the presenter picks or dismisses,
// and a move may wait a minute for a cold slide; neither must hold up the other (keys keep moving the
// slides while a menu is open, and a right-click during a cold start still opens it).
//
// Thread-safety: every operation may be called from any thread but the menu's own; the handlers are
// called on the grab's thread (isSlide, drawActive) and on the menu's sequence (the rest).

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "core/serial_executor.h"
#include "platform/x11/menu.h"
#include "screening/window_control.h"

namespace glyphwick::screening {

class Menu {
public:
    struct Handlers {
        std::function<bool(WindowId)> isSlide{};
        std::function<void(WindowId slide, std::stop_token stop)> onContextMenu{};
        std::function<bool()> drawActive{};
        std::function<void()> exitDraw{};
    };
    explicit Menu(Handlers handlers);
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Grabs the right button for the session. Without a grab the session runs without its menu.
    void Install();
    // Lets the grab go, ends an open menu and drops the waiting ones; joins both threads.
    void Uninstall();
    void Watch(WindowId w);
    void Forget(WindowId w);

private:
    void post(std::function<void(std::stop_token)> job);

    Handlers handlers_;
    // Guards the grab against a concurrent install or uninstall; never taken on the grab's thread,
    // which uninstall joins while holding it.
    std::mutex hookMu_;
    std::unique_ptr<x11::RightClickGrab> grab_;
    // Guards the sequence and the count of menus waiting; the grab's thread posts under it.
    std::mutex postMu_;
    std::unique_ptr<SerialExecutor> sequence_;
    int waiting_ = 0;
};

}  // namespace glyphwick::screening
