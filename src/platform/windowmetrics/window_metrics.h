#pragma once
// The main window's initial and minimum size, from the monitor's work area in device pixels and its
// DPI. Results are device-independent pixels (96 per inch). Also where a window placed by the
// teacher comes back on the monitors there are now.

#include <optional>
#include <span>

namespace glyphwick::windowmetrics {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Dpi {
    int x = 96;
    int y = 96;
};

// Pixels scaled to 96 DPI with truncation; a DPI of 0 on either axis counts as 96 on both.
// A work area that could not be read is passed as 0 x 0.
Size WorkArea(Size pixels, Dpi dpi);

Size InitialWindowSize(Size workAreaPixels, Dpi dpi = {});
Size MinimumWindowSize(Size workAreaPixels, Dpi dpi = {});

// A rectangle on the desktop, in the same units as the work areas it is measured against.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The saved rectangle put back on the work area it overlaps most: shrunk to fit it (never below
// minimum, unless the work area itself is smaller) and moved inside it. Nothing when it overlaps
// none of them (its monitor is gone) or it is empty: the caller then uses the computed size.
std::optional<Rect> RestorePlacement(Rect saved, std::span<const Rect> workAreas, Size minimum);

}  // namespace glyphwick::windowmetrics
