/*
 * Converts a monitor's work area from device pixels to 96-DPI units and derives the main window's
 * initial and minimum size from it. Each axis is computed on its own after a 32-unit margin is
 * taken off. RestorePlacement picks the current work area that a saved rectangle overlaps most and
 * fits the rectangle inside it, one axis at a time. No state is kept between calls.
 */
#include "platform/windowmetrics/window_metrics.h"

#include <algorithm>
#include <cstdint>

namespace glyphwick::windowmetrics {

namespace {

constexpr int kMargin = 32;
constexpr Size kFallbackInitial{1320, 820};
constexpr Size kFloor{960, 560};
constexpr Size kInitialCap{1720, 1180};
constexpr Size kMinimumCap{1100, 680};
constexpr double kInitialWidthShare = 0.9;
constexpr double kInitialHeightShare = 0.88;

// The product is taken in 64 bits so large pixel counts cannot overflow before the division. For
// example, 2880 pixels at 144 DPI gives 2880 * 96 / 144 = 1920.
int scale(int pixels, int dpi) {
    return static_cast<int>(static_cast<std::int64_t>(pixels) * 96 / dpi);
}

// One axis of the initial size: a share of the available length, kept between the floor and the cap.
int initialLength(int available, int floor, double share, int cap) {
    // With an available length of 1888, 0.9 * 1888 = 1699.2 truncates to 1699, and min(1699, 1888,
    // 1720) = 1699. With 1000, 900 is below the floor, so 960 is returned. With 800, the whole 800
    // is returned.
    if (available == 0)
        return floor;
    if (available <= floor)
        return available;
    const int t = static_cast<int>(share * available);
    if (t < floor)
        return floor;
    return std::min({t, available, cap});
}

// Unlike the initial size, no share is taken. For example, 1888 gives min(1888, 1100) = 1100 and
// 1048 gives min(1048, 680) = 680.
int minimumLength(int available, int floor, int cap) {
    if (available == 0)
        return floor;
    if (available <= floor)
        return available;
    return std::min(available, cap);
}

// A work area narrower than the margin leaves 0, which the length functions turn into the floor.
Size available(Size workArea) {
    return {std::max(workArea.width - kMargin, 0), std::max(workArea.height - kMargin, 0)};
}

}  // namespace

Size WorkArea(Size pixels, Dpi dpi) {
    // Both axes are reset to 96, not just the zero one, so neither division is by zero.
    if (dpi.x == 0 || dpi.y == 0)
        dpi = {};
    return {scale(pixels.width, dpi.x), scale(pixels.height, dpi.y)};
}

Size InitialWindowSize(Size workAreaPixels, Dpi dpi) {
    const Size area = WorkArea(workAreaPixels, dpi);
    if (area.width <= 0 || area.height <= 0)
        return kFallbackInitial;
    const Size avail = available(area);
    return {initialLength(avail.width, kFloor.width, kInitialWidthShare, kInitialCap.width),
            initialLength(avail.height, kFloor.height, kInitialHeightShare, kInitialCap.height)};
}

Size MinimumWindowSize(Size workAreaPixels, Dpi dpi) {
    const Size area = WorkArea(workAreaPixels, dpi);
    if (area.width <= 0 || area.height <= 0)
        return kFloor;
    const Size avail = available(area);
    return {minimumLength(avail.width, kFloor.width, kMinimumCap.width),
            minimumLength(avail.height, kFloor.height, kMinimumCap.height)};
}

namespace {

// Edges are summed in 64 bits so x + width cannot overflow. Rectangles that only touch or are
// apart give 0.
std::int64_t overlap(const Rect& a, const Rect& b) {
    const std::int64_t w = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                           std::max(a.x, b.x);
    const std::int64_t h = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                           std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// One axis: the length kept between the minimum and the area, the start moved so it all lies inside.
void fit(int& start, int& length, int areaStart, int areaLength, int minimum) {
    // Because length never exceeds areaLength, the clamp's upper bound is never below areaStart.
    // For example, area 0..1888, start 1700, length 400, minimum 1100 gives length 1100 and start
    // clamp(1700, 0, 788) = 788.
    length = std::min(std::max(length, minimum), areaLength);
    start = std::clamp(start, areaStart, areaStart + areaLength - length);
}

}  // namespace

std::optional<Rect> RestorePlacement(Rect saved, std::span<const Rect> workAreas, Size minimum) {
    if (saved.width <= 0 || saved.height <= 0)
        return std::nullopt;
    const Rect* best = nullptr;
    // Starting at 0 means an area with no overlap is never picked. Only a strictly larger overlap
    // replaces the best, so on a tie the earlier area wins.
    std::int64_t bestOverlap = 0;
    for (const auto& area : workAreas) {
        if (area.width <= 0 || area.height <= 0)
            continue;
        if (auto o = overlap(saved, area); o > bestOverlap) {
            bestOverlap = o;
            best = &area;
        }
    }
    if (!best)
        return std::nullopt;
    Rect placed = saved;
    fit(placed.x, placed.width, best->x, best->width, minimum.width);
    fit(placed.y, placed.height, best->y, best->height, minimum.height);
    return placed;
}

}  // namespace glyphwick::windowmetrics
