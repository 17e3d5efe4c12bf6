#pragma once
// The main window's initial and minimum size, from the monitor's work area in device pixels and its
// DPI. Results are device-independent pixels (96 per inch).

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

}  // namespace glyphwick::windowmetrics
