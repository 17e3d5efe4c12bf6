#include "platform/windowmetrics/window_metrics.h"

#include <initializer_list>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace glyphwick::windowmetrics {

TEST(WindowMetrics, WorkedValues) {
    struct Case {
        Size pixels;
        Dpi dpi;
        Size initial, minimum;
    };
    for (auto c : std::initializer_list<Case>{
             {{1920, 1040}, {96, 96}, {1699, 887}, {1100, 680}},
             {{1366, 728}, {96, 96}, {1200, 612}, {1100, 680}},
             {{2560, 1400}, {96, 96}, {1720, 1180}, {1100, 680}},
             {{900, 600}, {96, 96}, {868, 560}, {868, 568}},
             // 1920 x 1040 pixels at 144 DPI are a 1280 x 693 work area.
             {{1920, 1040}, {144, 144}, {1123, 581}, {1100, 661}},
             // Unreadable work area.
             {{0, 0}, {96, 96}, {1320, 820}, {960, 560}},
             {{1920, 0}, {96, 96}, {1320, 820}, {960, 560}},
             // A DPI of 0 counts as 96 on both axes.
             {{1920, 1040}, {0, 144}, {1699, 887}, {1100, 680}},
             // Work area no larger than the margin: the floors.
             {{20, 30}, {96, 96}, {960, 560}, {960, 560}},
             // Between the margin and the floor: the available length itself.
             {{500, 400}, {96, 96}, {468, 368}, {468, 368}},
             // 90% of the available width falls below the floor.
             {{1000, 600}, {96, 96}, {960, 560}, {968, 568}},
         }) {
        SCOPED_TRACE(testing::Message() << c.pixels.width << "x" << c.pixels.height << " @" << c.dpi.x);
        EXPECT_EQ(InitialWindowSize(c.pixels, c.dpi), c.initial);
        EXPECT_EQ(MinimumWindowSize(c.pixels, c.dpi), c.minimum);
    }
}

TEST(WindowMetrics, WorkAreaTruncatesTowardZero) {
    EXPECT_EQ(WorkArea({1920, 1040}, {144, 144}), (Size{1280, 693}));
    EXPECT_EQ(WorkArea({1001, 1001}, {120, 192}), (Size{800, 500}));
}

TEST(WindowMetrics, RestorePlacement) {
    // Two monitors side by side; the right one's work area leaves a 40-pixel panel at its top.
    const std::vector<Rect> areas{{0, 0, 1920, 1040}, {1920, 40, 1280, 984}};
    const Size minimum{1100, 680};
    struct Case {
        const char* what;
        Rect saved;
        std::optional<Rect> placed;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"inside a monitor: as saved", {100, 50, 1200, 800}, Rect{100, 50, 1200, 800}},
             {"hanging over the right edge: moved back in", {1000, 100, 1200, 800}, Rect{720, 100, 1200, 800}},
             {"mostly on the second monitor: goes there, below its panel", {2000, 0, 1100, 700}, Rect{2000, 40, 1100, 700}},
             {"larger than its monitor: shrunk to it", {1950, 40, 1500, 1100}, Rect{1920, 40, 1280, 984}},
             {"below the minimum: grown to it", {10, 10, 300, 200}, Rect{10, 10, 1100, 680}},
             {"above the desktop's top: moved down", {100, -300, 1200, 800}, Rect{100, 0, 1200, 800}},
             {"on a monitor that is gone", {4000, 100, 1200, 800}, std::nullopt},
             {"empty", {0, 0, 0, 0}, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RestorePlacement(c.saved, areas, minimum), c.placed);
    }
    EXPECT_EQ(RestorePlacement({0, 0, 800, 600}, {}, minimum), std::nullopt) << "no monitor could be read";
    // A work area smaller than the minimum still holds the whole window.
    const std::vector<Rect> small{{0, 0, 1024, 600}};
    EXPECT_EQ(RestorePlacement({0, 0, 500, 500}, small, minimum), (Rect{0, 0, 1024, 600}));
}

}  // namespace glyphwick::windowmetrics
