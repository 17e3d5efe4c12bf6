#pragma once
// The slides' windows: other processes' plot windows laid over the monitor, kept in a stack with the
// current slide on top, and animated from one slide to the next. Stateless; every call uses the
// calling thread's own X connection and blocks for the length of its animation.
//
// Fades need a compositing manager to be seen: without one a fade is an immediate switch (the
// window order changes at once and no time is spent on frames nobody sees).

#include <sys/types.h>

#include <chrono>
#include <string_view>

#include "core/result.h"
#include "platform/x11/x11.h"

namespace glyphwick::screening {

using x11::WindowId;

// 0.5 − 0.5·cos(π·x), clamped to [0, 1].
double EaseInOut(double x);
// The opacity of fade frame i of 20: 255 … 128 (i = 10) … 0.
int FadeAlpha(int frame);
// Slide frame i of 28 on a monitor w pixels wide: how far right of its place the new slide is, and
// how far left of its place the old one is.
struct SlideOffsets {
    int incoming, outgoing;
};
SlideOffsets SlideFrame(int frame, int width);

Result<WindowId> FindWindowByPid(pid_t pid, std::chrono::milliseconds timeout);
// No frame, over its whole monitor, full screen, at the bottom of the stack, shown without focus.
Status PrepareStackedWindow(WindowId w);
// Over its monitor, on top, with the keyboard focus.
Status ActivateWindow(WindowId w);
// The window has the keyboard focus (the window manager's active window where one runs).
bool IsFocused(WindowId w);
// Directly below anchor, or at the very bottom when anchor is 0.
Status StackWindowBelow(WindowId w, WindowId anchor);
Status MinimizeWindow(WindowId w);
Status CloseWindow(WindowId w);
// "slide-left" slides `to` in from the right over `from`; anything else crossfades. `from` may be 0.
// `to` ends on top with the focus.
Status AnimateTransition(WindowId from, WindowId to, std::string_view animation);
// Fades w out; 0 does nothing.
Status AnimateExit(WindowId w);

}  // namespace glyphwick::screening
