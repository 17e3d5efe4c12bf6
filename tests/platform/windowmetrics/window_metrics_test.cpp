#include "platform/windowmetrics/window_metrics.h"

#include <initializer_list>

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

}  // namespace glyphwick::windowmetrics
