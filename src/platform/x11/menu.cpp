/*
 * Draws X11 pop-up menus and places borderless marks (a solid curtain or a text label) over
 * slides, painting with cairo and pango on images that are then copied to the server.
 * RightClickGrab runs a thread with a connection of its own that grabs the right button on a set
 * of windows. Watch and Forget change the shared sets under mu_, wake the thread through an
 * eventfd and wait up to a second until its done_ counter reaches their request number. Presses
 * reach the callback on that thread. ShowMenu uses the calling thread's connection and blocks
 * until the menu closes.
 */
#include "platform/x11/menu.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#undef Status

#include <bit>
#include <chrono>
#include <future>

namespace glyphwick::x11 {

namespace {

// Menu geometry in pixels: each item row is 34 high and each separator row 9. Labels start 28 from
// the left edge, and a menu is never narrower than 180.
constexpr int kItemHeight = 34;
constexpr int kSeparatorHeight = 9;
constexpr int kPadX = 28;
constexpr int kMinWidth = 180;
constexpr const char* kFont = "Noto Sans CJK SC, WenQuanYi Micro Hei, sans 11";

// tops holds the top y of each item's row, indexed like the items. The starting height of 6 is the
// 3-pixel margin above plus the one below.
struct Layout {
    std::vector<int> tops;  // per item
    int width = kMinWidth;
    int height = 6;
};

// Uses a 1x1 probe surface only for pango's text metrics. For example, a label 100 wide, then a
// separator, then a label gives tops 3, 37 and 46, height 46 + 34 + 3 = 83, and width max(180, 100
// + 56) = 180.
Layout measure(const std::vector<MenuItem>& items) {
    Layout l;
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(probe);
    PangoLayout* text = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(kFont);
    pango_layout_set_font_description(text, font);
    int y = 3;
    for (const auto& item : items) {
        l.tops.push_back(y);
        if (item.separator) {
            y += kSeparatorHeight;
            continue;
        }
        pango_layout_set_text(text, item.label.c_str(), -1);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(text, &w, &h);
        l.width = std::max(l.width, w + 2 * kPadX);
        y += kItemHeight;
    }
    l.height = y + 3;
    pango_font_description_free(font);
    g_object_unref(text);
    cairo_destroy(cr);
    cairo_surface_destroy(probe);
    return l;
}

// Copies the drawn picture to the window. Drawn on an image rather than a cairo-xlib surface: cairo
// keeps a record per X connection that it never frees once text has been drawn through it, and every
// menu thread has a connection of its own.
void present(Connection& c, WindowId w, cairo_surface_t* image) {
    // The image is always RGB24, so only the target visual decides between the two paths below.
    Display* dpy = c.Dpy();
    Visual* visual = DefaultVisual(dpy, c.Screen());
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    // cairo's RGB24 is X's 24-bit true colour in 32-bit pixels of the machine's byte order.
    const bool direct = DefaultDepth(dpy, c.Screen()) == 24 && visual->red_mask == 0xff0000 &&
                        visual->green_mask == 0x00ff00 && visual->blue_mask == 0x0000ff;
    // Other visuals let cairo convert the pixels through a short-lived cairo-xlib surface; only
    // the finished image is painted through it, no text.
    if (!direct) {
        cairo_surface_t* target = cairo_xlib_surface_create(dpy, w, visual, width, height);
        cairo_t* cr = cairo_create(target);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
        XFlush(dpy);
        return;
    }
    // The XImage borrows cairo's buffer as it is, with depth 24, 32 bits per pixel and cairo's
    // stride, so nothing is copied before XPutImage.
    XImage* picture = XCreateImage(dpy, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(image)),
                                   static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                   cairo_image_surface_get_stride(image));
    // If the XImage cannot be made, nothing is drawn and no error is reported.
    if (!picture)
        return;
    // The pixels are in this machine's order; Xlib converts when the server's differs.
    picture->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    XPutImage(dpy, w, gc, picture, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(dpy, gc);
    picture->data = nullptr;  // cairo's
    // XDestroyImage would also free data, which is why the pointer was cleared; the buffer goes
    // with the surface that the caller destroys.
    XDestroyImage(picture);
    XFlush(dpy);
}

// Repaints the whole menu into a fresh image on every call and copies it over. hover is the index
// of the highlighted item, or -1 for none. The background and a one-pixel border come first, then
// each row: a separator line, or an optional highlight, check mark and label.
void draw(Connection& c, WindowId w, const std::vector<MenuItem>& items, const Layout& l, int hover) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.72, 0.72, 0.72);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts the one-pixel border on pixel centres, so it covers exactly the
    // outermost pixels.
    cairo_rectangle(cr, 0.5, 0.5, l.width - 1, l.height - 1);
    cairo_stroke(cr);
    PangoLayout* text = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(kFont);
    pango_layout_set_font_description(text, font);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int top = l.tops[i];
        if (items[i].separator) {
            cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
            // The separator line runs across the middle of its 9-pixel row, at top + 4.5, leaving
            // 8 pixels at each side.
            cairo_move_to(cr, 8, top + kSeparatorHeight / 2 + 0.5);
            cairo_line_to(cr, l.width - 8, top + kSeparatorHeight / 2 + 0.5);
            cairo_stroke(cr);
            continue;
        }
        if (static_cast<int>(i) == hover) {
            cairo_set_source_rgb(cr, 0.85, 0.91, 0.99);
            cairo_rectangle(cr, 3, top, l.width - 6, kItemHeight);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
        // The check mark sits in the left padding, from x 9 to 20, before the label at 28.
        if (items[i].checked) {
            cairo_move_to(cr, 9, top + kItemHeight / 2);
            cairo_line_to(cr, 13, top + kItemHeight / 2 + 5);
            cairo_line_to(cr, 20, top + kItemHeight / 2 - 5);
            cairo_set_line_width(cr, 2);
            cairo_stroke(cr);
        }
        pango_layout_set_text(text, items[i].label.c_str(), -1);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(text, &w, &h);
        // The label is centred in its 34-pixel row; for example, a label 20 high starts at top +
        // 7.
        cairo_move_to(cr, kPadX, top + (kItemHeight - h) / 2.0);
        pango_cairo_show_layout(cr, text);
    }
    pango_font_description_free(font);
    g_object_unref(text);
    cairo_destroy(cr);
    // The flush makes cairo's drawing land in the buffer that present reads directly.
    cairo_surface_flush(surface);
    present(c, w, surface);
    cairo_surface_destroy(surface);
}

// Returns the index of the item row under the point, or -1 when the point is beyond the menu's
// width or over a separator or the margins. With tops 3, 37 (separator) and 46, y 40 gives -1 and
// y 50 gives 2.
int itemAt(const std::vector<MenuItem>& items, const Layout& l, int x, int y) {
    if (x < 0 || x >= l.width)
        return -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!items[i].separator && y >= l.tops[i] && y < l.tops[i] + kItemHeight)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// Creates the eventfd before the thread so that the thread always has something to poll. Then
// blocks until the thread reports whether its X connection opened, so such a failure is returned
// here rather than lost inside the thread.
Result<std::unique_ptr<RightClickGrab>> RightClickGrab::Start(std::function<void(WindowId)> onPress) {
    std::unique_ptr<RightClickGrab> grab(new RightClickGrab());
    grab->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (grab->wake_ < 0)
        return Fail(Error::FromErrno("eventfd", "", errno));
    std::promise<Status> ready;
    auto started = ready.get_future();
    grab->thread_ = std::jthread([raw = grab.get(), onPress = std::move(onPress), &ready](std::stop_token stop) mutable {
        raw->run(stop, std::move(onPress), [&ready](Status s) { ready.set_value(std::move(s)); });
    });
    auto status = started.get();
    if (!status) {
        // After a failed report the thread's function has already returned, so this join does not
        // wait on the loop.
        grab->thread_.join();
        return std::unexpected(status.error());
    }
    return grab;
}

// Waking the thread after the stop request ends its poll at once instead of after up to 500 ms.
// The eventfd is closed only after the join, because the thread polls it until then.
RightClickGrab::~RightClickGrab() {
    thread_.request_stop();
    wake();
    if (thread_.joinable())
        thread_.join();
    if (wake_ >= 0)
        ::close(wake_);
}

// Adding 1 to the eventfd counter makes it readable and ends the thread's poll. The descriptor is
// non-blocking, so the write never waits, and its result is ignored.
void RightClickGrab::wake() {
    if (wake_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
}

void RightClickGrab::Watch(WindowId w) {
    std::unique_lock lock(mu_);
    // A zero id is never added to the sets.
    if (!w)
        return;
    // Grabbed again even when known: the server reuses the id of a window gone for a new one.
    wanted_.insert(w);
    fresh_.insert(w);
    // Each change gets the next request number. wait_for releases mu_ while waiting, so the thread
    // can take it. After a second, Watch returns even if the grab has not been applied yet.
    const auto asked = ++asked_;
    wake();
    applied_.wait_for(lock, std::chrono::seconds(1), [&] { return done_ >= asked; });
}

void RightClickGrab::Forget(WindowId w) {
    std::unique_lock lock(mu_);
    // An id that was not wanted returns at once, without waking the thread or waiting.
    if (!wanted_.erase(w))
        return;
    const auto asked = ++asked_;
    wake();
    applied_.wait_for(lock, std::chrono::seconds(1), [&] { return done_ >= asked; });
}

// Each pass copies the shared sets under the lock. It grabs the right button with any modifier on
// windows that are new or asked for again, and ungrabs those no longer wanted. It then publishes
// the request number it saw, so waiting Watch and Forget calls return. Finally it hands queued
// presses to the callback and sleeps in poll for up to 500 ms.
void RightClickGrab::run(std::stop_token stop, std::function<void(WindowId)> onPress,
                         std::function<void(Status)> ready) {
    auto opened = Connection::Open();
    if (!opened) {
        ready(std::unexpected(opened.error()));
        return;
    }
    auto& c = **opened;
    // Success is reported only once the connection exists, so Start cannot return a grab whose
    // thread has none.
    ready({});
    std::set<WindowId> grabbed;
    const int xfd = ConnectionNumber(c.Dpy());
    while (!stop.stop_requested()) {
        std::set<WindowId> wanted, fresh;
        std::uint64_t asked = 0;
        {
            std::lock_guard lock(mu_);
            wanted = wanted_;
            fresh = std::exchange(fresh_, {});
            // asked is read under the same lock as the sets, so done_ never covers a request whose
            // change this pass did not see.
            asked = asked_;
        }
        // Asynchronous both ways: nothing waits for this thread to answer a press.
        for (WindowId w : wanted)
            if (!grabbed.contains(w) || fresh.contains(w))
                XGrabButton(c.Dpy(), Button3, AnyModifier, w, False, ButtonPressMask | ButtonReleaseMask,
                            GrabModeAsync, GrabModeAsync, None, None);
        for (WindowId w : grabbed)
            if (!wanted.contains(w))
                XUngrabButton(c.Dpy(), Button3, AnyModifier, w);
        // From here on grabbed matches the snapshot exactly, including windows that were grabbed
        // again.
        grabbed = std::move(wanted);
        c.Discard();  // a slide gone meanwhile has taken its grab with it
        {
            std::lock_guard lock(mu_);
            done_ = asked;
        }
        applied_.notify_all();
        // Only right-button presses are passed on; every other queued event is read and dropped.
        while (XPending(c.Dpy())) {
            XEvent e;
            XNextEvent(c.Dpy(), &e);
            if (e.type != ButtonPress || e.xbutton.button != Button3)
                continue;
            // An exception from the callback is swallowed so that one failing press does not end
            // the thread and leave its grabs behind.
            try {
                onPress(e.xbutton.window);
            } catch (...) {
            }
        }
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_, POLLIN, 0}};
        ::poll(fds, 2, 500);
        // Reading resets the eventfd counter to zero, so the next poll blocks again until the next
        // wake.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);
        }
    }
    // On stop, every grab this thread holds is released before the connection goes.
    for (WindowId w : grabbed)
        XUngrabButton(c.Dpy(), Button3, AnyModifier, w);
    c.Discard();
}

// Returns the index of the chosen item. It is empty when the menu was dismissed, stopped, or the
// pointer could never be grabbed. Errors come only from getting this thread's connection or from
// the sync after mapping.
Result<std::optional<int>> ShowMenu(const std::vector<MenuItem>& items, std::stop_token stop) {
    auto* c = TRY(ThisThread());
    Display* dpy = c->Dpy();
    Window rootReturn = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, c->Root(), &rootReturn, &child, &px, &py, &wx, &wy, &mask);
    const Layout l = measure(items);
    Screen* screen = DefaultScreenOfDisplay(dpy);
    // The menu opens at the pointer but is shifted left or up to stay on screen; for example,
    // pointer x 1800, width 200 on a 1920-wide screen gives x 1720.
    const int x = std::min(px, WidthOfScreen(screen) - l.width);
    const int y = std::min(py, HeightOfScreen(screen) - l.height);

    XSetWindowAttributes attrs{};
    // override_redirect keeps the window manager from framing or moving the menu; save_under asks
    // the server to keep what lies beneath.
    attrs.override_redirect = True;
    attrs.save_under = True;
    attrs.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                       LeaveWindowMask;
    Window w = XCreateWindow(dpy, c->Root(), x, y, l.width, l.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWSaveUnder | CWEventMask, &attrs);
    XClassHint hint{const_cast<char*>("menu"), const_cast<char*>("GlyphwickMenu")};
    XSetClassHint(dpy, w, &hint);
    XMapRaised(dpy, w);
    // The sync makes sure the window is mapped before the pointer grab, which needs a viewable
    // window.
    TRY(c->Sync("show menu"));

    // The click that opened the menu may still hold the pointer; it is free once the button is up.
    bool grabbed = false;
    // Up to 100 tries, 20 ms apart, which is about two seconds. If every try fails, done starts
    // true and the menu closes with no choice.
    for (int i = 0; i < 100 && !grabbed; ++i) {
        grabbed = XGrabPointer(dpy, w, False, PointerMotionMask | ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                               GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
        if (!grabbed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The result of the keyboard grab is not checked; Escape reaches the menu only when it
    // succeeded.
    XGrabKeyboard(dpy, w, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    c->Discard();

    std::optional<int> chosen;
    int hover = -1;
    int pressed = -1;
    bool done = !grabbed;
    while (!done) {
        // Stop is checked only while no event is queued, and the poll caps each wait at 100 ms.
        if (!XPending(dpy)) {
            if (stop.stop_requested())
                break;
            pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
            ::poll(&fd, 1, 100);
            continue;
        }
        XEvent e;
        XNextEvent(dpy, &e);
        switch (e.type) {
            case Expose:
                // A count of 0 marks the last Expose of a series, so one full redraw covers them
                // all.
                if (e.xexpose.count == 0)
                    draw(*c, w, items, l, hover);
                break;
            case MotionNotify: {
                int now = itemAt(items, l, e.xmotion.x, e.xmotion.y);
                if (now != hover) {
                    hover = now;
                    draw(*c, w, items, l, hover);
                }
                break;
            }
            // The pointer is grabbed to the menu window, so presses elsewhere still arrive here,
            // with coordinates outside the layout; itemAt then gives -1.
            case ButtonPress:
                pressed = itemAt(items, l, e.xbutton.x, e.xbutton.y);
                if (pressed < 0)
                    done = true;  // a click outside dismisses
                break;
            // An item is chosen only by a press and release on the same item. The release of the
            // click that opened the menu comes with pressed at -1, so it leaves the menu open.
            case ButtonRelease: {
                int at = itemAt(items, l, e.xbutton.x, e.xbutton.y);
                if (at >= 0 && at == pressed) {
                    chosen = at;
                    done = true;
                }
                break;
            }
            case KeyPress:
                // Index 0 takes the unshifted keysym of the key.
                if (XLookupKeysym(&e.xkey, 0) == XK_Escape)
                    done = true;
                break;
            default:
                break;
        }
    }
    // Every way out of the loop, including a stop request, releases both grabs and removes the
    // window.
    XUngrabKeyboard(dpy, CurrentTime);
    XUngrabPointer(dpy, CurrentTime);
    XDestroyWindow(dpy, w);
    c->Discard();
    return chosen;
}

namespace {

// Marks over a slide never take the focus: the slide keeps the remote's keys.
Result<WindowId> mapWithoutFocus(Connection& c, Window w, const char* what) {
    Display* dpy = c.Dpy();
    XWMHints hints{};
    // An input hint of False tells a window manager not to give this window the keyboard focus.
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy, w, &hints);
    XMapRaised(dpy, w);
    // If the sync fails, the window is destroyed before the error is returned, so no half-made
    // mark stays on screen.
    if (auto synced = c.Sync(what); !synced) {
        XDestroyWindow(dpy, w);
        c.Discard();
        return std::unexpected(synced.error());
    }
    return w;
}

Result<WindowId> markWindow(Connection& c, Rect r, unsigned long background) {
    Display* dpy = c.Dpy();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = background;
    // Each side is at least 1, because X rejects windows with a zero width or height.
    Window w = XCreateWindow(dpy, c.Root(), r.x, r.y, static_cast<unsigned>(std::max(1, r.width)),
                             static_cast<unsigned>(std::max(1, r.height)), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    return mapWithoutFocus(c, w, "show mark");
}

// Each 8-bit channel times 257 spans X's 16-bit range: 255 * 257 = 65535. If the colour cannot be
// allocated, pure black stays black and any other colour falls back to white.
unsigned long pixel(Connection& c, std::uint32_t rgb) {
    Display* dpy = c.Dpy();
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(dpy, DefaultColormap(dpy, c.Screen()), &colour))
        return colour.pixel;
    return (rgb & 0xffffff) == 0 ? BlackPixel(dpy, c.Screen()) : WhitePixel(dpy, c.Screen());
}

}  // namespace

// The server fills the window with the background pixel, so the curtain needs no drawing of its
// own.
Result<WindowId> ShowCurtain(Connection& c, Rect area, std::uint32_t rgb) { return markWindow(c, area, pixel(c, rgb)); }

Result<WindowId> ShowLabel(Connection& c, Rect area, const std::string& text, std::uint32_t rgb) {
    constexpr int kPad = 14, kMargin = 28;
    const double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0, b = (rgb & 0xff) / 255.0;
    // The Rec. 709 luminance of the text colour chooses the backing: dark grey (0.12) behind light
    // text, light grey (0.96) behind dark. For example, 0xffffff has luminance 1, so it gets the
    // dark backing.
    const double back = 0.2126 * r + 0.7152 * g + 0.0722 * b > 0.5 ? 0.12 : 0.96;
    // Measured first, then drawn on an image of that size.
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* pcr = cairo_create(probe);
    PangoLayout* measure = pango_cairo_create_layout(pcr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC, WenQuanYi Micro Hei, sans 15");
    pango_layout_set_font_description(measure, font);
    pango_layout_set_text(measure, text.c_str(), -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(measure, &tw, &th);
    g_object_unref(measure);
    cairo_destroy(pcr);
    cairo_surface_destroy(probe);
    // The text has 14 pixels on either side and 7 above and below, matching the move_to at (14,
    // 7).
    const int width = tw + 2 * kPad, height = th + kPad;

    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, back, back, back);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_move_to(cr, kPad, kPad / 2.0);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    pango_font_description_free(font);
    cairo_destroy(cr);
    cairo_surface_flush(image);

    // The label sits in the bottom-right corner, 28 in from both edges. For example, a 1920x1080
    // area at 0,0 and text 200x30 give 228x44 at (1664, 1008).
    const Rect at{area.x + area.width - width - kMargin, area.y + area.height - height - kMargin, width, height};
    Display* dpy = c.Dpy();
    // The picture becomes the window's background, so the server repaints it without us.
    Pixmap picture = XCreatePixmap(dpy, c.Root(), static_cast<unsigned>(width), static_cast<unsigned>(height),
                                   static_cast<unsigned>(DefaultDepth(dpy, c.Screen())));
    // The pixmap has the screen's default depth, so present takes its direct path whenever the
    // default visual is the 24-bit one.
    present(c, picture, image);
    cairo_surface_destroy(image);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixmap = picture;
    Window w = XCreateWindow(dpy, c.Root(), at.x, at.y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attrs);
    // Freeing the pixmap here is allowed because the server keeps the window's background.
    XFreePixmap(dpy, picture);
    return mapWithoutFocus(c, w, "show label");
}

// A zero id is a no-op. Otherwise the sync makes any error from the destroy show up in this call's
// result.
Status RemoveMark(Connection& c, WindowId w) {
    if (w == 0)
        return {};
    XDestroyWindow(c.Dpy(), w);
    return c.Sync("remove mark");
}

}  // namespace glyphwick::x11
