/*
 * Every public call takes the calling thread's own X connection, rejects a 0 handle where it needs
 * a window, and returns the first failing X step. The animations block through sleeps between
 * frames. A crossfade stacks the new slide directly under the old one, fades the old one out and
 * then puts it beneath. A slide-left starts the new slide one monitor width to the right and moves
 * both windows over 29 eased frames before setting both back on the monitor.
 */
#include "screening/window_control.h"

#include <cmath>
#include <numbers>
#include <thread>

namespace glyphwick::screening {

namespace {

using namespace std::chrono_literals;

Status handle(WindowId w) {
    if (w == 0)
        return Fail("invalid window handle");
    return {};
}

int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

// Fade frames: 21 of 21 ms, then transparent once more and 110 ms.
Status fadeOut(x11::Connection& c, WindowId w) {
    // Without a compositor, opacity changes are not seen, so the fade returns at once and takes no
    // time.
    if (!x11::HasCompositor(c))
        return {};
    // Frame 20 already has alpha 0, so the loop alone takes about 21 × 21 ms = 441 ms.
    for (int i = 0; i <= 20; ++i) {
        TRY(x11::SetOpacity(c, w, FadeAlpha(i)));
        std::this_thread::sleep_for(21ms);
    }
    TRY(x11::SetOpacity(c, w, 0));
    std::this_thread::sleep_for(110ms);
    return {};
}

Status layOverMonitor(x11::Connection& c, WindowId w) {
    auto monitor = TRY(x11::MonitorOf(c, w));
    TRY(x11::MoveResize(c, w, monitor));
    return x11::SetFullscreen(c, w, true);
}

Status crossfade(x11::Connection& c, WindowId from, WindowId to) {
    if (!from)
        return ActivateWindow(to);
    // The new slide goes directly under the old one, so fading the old one reveals the new one
    // rather than whatever lies beneath.
    TRY(x11::StackBelow(c, to, from));
    TRY(fadeOut(c, from));
    (void)x11::StackBelow(c, from, to);
    // The new slide takes the keyboard too, so that Escape reaches the slide that is shown.
    return ActivateWindow(to);
}

Status slideLeft(x11::Connection& c, WindowId from, WindowId to) {
    auto monitor = TRY(x11::MonitorOf(c, to));
    const int width = monitor.width;
    // A monitor of zero width has nothing to slide across, so the slide is simply activated.
    if (width <= 0)
        return ActivateWindow(to);
    auto at = [&](int dx) { return x11::Rect{monitor.x + dx, monitor.y, monitor.width, monitor.height}; };
    TRY(x11::MoveResize(c, to, at(width)));
    TRY(x11::Raise(c, to));
    // 480 ms split into 28 steps gives about 17.1 ms per frame. With 29 frames (0 to 28), the
    // slide lasts about 497 ms.
    const auto frameTime = std::chrono::duration<double, std::milli>(480.0 / 28.0);
    for (int i = 0; i <= 28; ++i) {
        auto offsets = SlideFrame(i, width);
        TRY(x11::MoveResize(c, to, at(offsets.incoming)));
        if (from)
            TRY(x11::MoveResize(c, from, at(-offsets.outgoing)));
        std::this_thread::sleep_for(frameTime);
    }
    // Both windows are put back exactly on the monitor, so rounding in the last frame leaves no
    // offset.
    TRY(x11::MoveResize(c, to, monitor));
    if (from) {
        TRY(x11::MoveResize(c, from, monitor));
        TRY(x11::StackBelow(c, from, to));
    }
    TRY(ActivateWindow(to));
    std::this_thread::sleep_for(80ms);
    return {};
}

}  // namespace

double EaseInOut(double x) {
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

// Frame 10 gives EaseInOut(0.5) = 0.5, so 255 × 0.5 = 127.5, which rounds half away from zero to
// 128.
int FadeAlpha(int frame) { return roundHalfAway(255.0 * (1.0 - EaseInOut(frame / 20.0))); }

SlideOffsets SlideFrame(int frame, int width) {
    double e = EaseInOut(frame / 28.0);
    // On a 1920-pixel monitor, frame 14 gives e = 0.5, so the new slide is at 960 and the old one
    // is 173 pixels left. Frame 28 gives 0 and 346.
    return {roundHalfAway((1.0 - e) * width), roundHalfAway(width * e * 0.18)};
}

Result<WindowId> FindWindowByPid(pid_t pid, std::chrono::milliseconds timeout) {
    auto* c = TRY(x11::ThisThread());
    return x11::FindWindowByPid(*c, pid, timeout);
}

Status PrepareStackedWindow(WindowId w) {
    TRY(handle(w));
    auto* c = TRY(x11::ThisThread());
    TRY(x11::StripFrame(*c, w));
    TRY(layOverMonitor(*c, w));
    TRY(x11::SetOpacity(*c, w, 255));
    return x11::StackBelow(*c, w, 0);
}

Status ActivateWindow(WindowId w) {
    TRY(handle(w));
    auto* c = TRY(x11::ThisThread());
    TRY(layOverMonitor(*c, w));
    return x11::Activate(*c, w);
}

bool IsFocused(WindowId w) {
    auto c = x11::ThisThread();
    // A 0 handle or no available connection answers false.
    return w != 0 && c && x11::ActiveWindow(**c) == w;
}

Status StackWindowBelow(WindowId w, WindowId anchor) {
    TRY(handle(w));
    auto* c = TRY(x11::ThisThread());
    return x11::StackBelow(*c, w, anchor);
}

Status MinimizeWindow(WindowId w) {
    TRY(handle(w));
    auto* c = TRY(x11::ThisThread());
    return x11::Minimize(*c, w);
}

Status CloseWindow(WindowId w) {
    TRY(handle(w));
    auto* c = TRY(x11::ThisThread());
    return x11::Close(*c, w);
}

Status AnimateTransition(WindowId from, WindowId to, std::string_view animation) {
    if (to == 0)
        return Fail("invalid target window handle");
    auto* c = TRY(x11::ThisThread());
    // Any other name, including an empty one, crossfades.
    if (animation == "slide-left")
        return slideLeft(*c, from, to);
    return crossfade(*c, from, to);
}

Status AnimateExit(WindowId w) {
    if (w == 0)
        return {};
    auto* c = TRY(x11::ThisThread());
    return fadeOut(*c, w);
}

}  // namespace glyphwick::screening
