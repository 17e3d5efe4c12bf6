// The warm pool's bookkeeping, without processes: which pages stay warm, launches told apart by
// generation, failures counted and given up, and a session's end.
#include "screening/pool.h"

#include <gtest/gtest.h>

namespace glyphwick::screening {
namespace {

using namespace std::chrono_literals;

TEST(Pool, DesiredPages) {
    struct Case {
        int current, size, count;
        std::vector<int> want;
    };
    for (const auto& c : std::initializer_list<Case>{{0, 3, 5, {0, 1, 2}},
                                                     {1, 3, 5, {0, 1, 2, 3}},
                                                     {4, 3, 5, {3, 4}},
                                                     {2, 1, 5, {1, 2}},
                                                     {0, 9, 2, {0, 1}}})
        EXPECT_EQ(Pool::Desired(c.current, c.size, c.count), c.want) << c.current << "/" << c.size;
}

TEST(Pool, ALaunchIsToldApartFromAnEarlierOneOfTheSameScene) {
    Pool pool;
    auto first = pool.Reserve("a", 0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(pool.Reserve("a", 0));  // one placeholder per scene
    EXPECT_TRUE(pool.WindowShown("a", *first, 11));
    EXPECT_TRUE(pool.IsSlide(11));
    // Its window went away: the slide leaves the pool and its window is no longer a slide.
    auto exit = pool.Exited("a", *first, 10s);
    EXPECT_TRUE(exit.ours);
    EXPECT_EQ(exit.window, 11u);
    EXPECT_FALSE(exit.givenUp);
    EXPECT_FALSE(pool.IsSlide(11));
    auto second = pool.Reserve("a", 0);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // Late reports of the first launch change nothing.
    EXPECT_FALSE(pool.WindowShown("a", *first, 12));
    EXPECT_FALSE(pool.Exited("a", *first, 10s).ours);
    EXPECT_TRUE(pool.Has("a"));
    pool.Unreserve("a", *first);
    EXPECT_TRUE(pool.Has("a"));
    pool.Unreserve("a", *second);
    EXPECT_FALSE(pool.Has("a"));
}

TEST(Pool, TwoQuickFailuresInARowGiveASceneUpAndAWindowInBetweenForgivesIt) {
    Pool pool;
    auto fail = [&](bool showWindow) {
        auto g = pool.Reserve("a", 0);
        if (!g)
            return Pool::Exit{};
        if (showWindow)
            pool.WindowShown("a", *g, 20);
        return pool.Exited("a", *g, 1h);
    };
    EXPECT_FALSE(fail(false).givenUp);
    EXPECT_FALSE(fail(true).givenUp);   // it showed a window: not a failed start, and the count starts over
    EXPECT_FALSE(fail(false).givenUp);
    EXPECT_TRUE(fail(false).givenUp);
    EXPECT_TRUE(pool.GivenUp("a"));
    EXPECT_EQ(pool.GivenUpScenes(), std::vector<std::string>{"a"});
    EXPECT_FALSE(pool.Reserve("a", 0));  // not started again
    // An end long after the start is not a failed start.
    auto g = pool.Reserve("b", 1);
    ASSERT_TRUE(g);
    EXPECT_FALSE(pool.Exited("b", *g, 0ms).givenUp);
    auto again = pool.Reserve("b", 1);
    EXPECT_FALSE(pool.Exited("b", *again, 0ms).givenUp);
    pool.Reset();
    EXPECT_FALSE(pool.GivenUp("a"));
}

TEST(Pool, ReconcileRetiresWhatIsNoLongerWantedAndNamesWhatIsMissing) {
    Pool pool;
    const std::vector<std::string> scenes{"a", "b", "c", "d"};
    for (int i : {0, 1, 2})
        ASSERT_TRUE(pool.Reserve(scenes[i], i));
    std::vector<Slide> retire;
    std::vector<int> start;
    pool.Reconcile(scenes, Pool::Desired(2, 2, 4), retire, start);
    ASSERT_EQ(retire.size(), 1u);
    EXPECT_EQ(retire[0].scene, "a");
    EXPECT_EQ(start, std::vector<int>{3});
    EXPECT_FALSE(pool.Has("a"));
    EXPECT_EQ(pool.Others("c").size(), 1u);
    auto all = pool.TakeAll();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_TRUE(pool.Empty());
}

}  // namespace
}  // namespace glyphwick::screening
