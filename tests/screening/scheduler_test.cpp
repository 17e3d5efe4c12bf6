// The session's sequence: how presses from several threads become moves, and how layouts are merged.
#include "screening/scheduler.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace glyphwick::screening {
namespace {

using namespace std::chrono_literals;

struct Moves {
    std::mutex mu;
    std::vector<std::pair<Move, int>> seen;
    int layouts = 0;
    std::atomic<int> afterEach = 0;
    void record(Move how, int index) {
        std::lock_guard lock(mu);
        seen.emplace_back(how, index);
    }
    std::vector<std::pair<Move, int>> take() {
        std::lock_guard lock(mu);
        return seen;
    }
};

// Runs a job on the sequence and waits for it: everything due before it has run.
void drain(Scheduler& s) {
    std::promise<void> done;
    s.Post(0ms, [&] { done.set_value(); });
    done.get_future().wait();
}

TEST(Scheduler, APressWhileAMoveWaitsReplacesItAndOneDuringAMoveIsDropped) {
    Moves m;
    std::promise<void> inMove, release;
    auto go = release.get_future().share();
    bool first = true;
    Scheduler s({.move =
                     [&](Move how, int index) {
                         m.record(how, index);
                         if (std::exchange(first, false)) {
                             inMove.set_value();
                             go.wait();
                         }
                     },
                 .layout = [] {},
                 .afterEach = [&] { ++m.afterEach; }});
    // Holds the sequence so the next presses wait to begin.
    std::promise<void> held, open;
    auto opened = open.get_future().share();
    s.Post(0ms, [&] {
        held.set_value();
        opened.wait();
    });
    held.get_future().wait();
    s.PostMove(Move::To, 8);   // "9 Enter"
    s.PostMove(Move::To, 0);   // "1 Enter" before the first began: that is where the presenter goes
    EXPECT_TRUE(s.Moving());
    open.set_value();
    inMove.get_future().wait();
    EXPECT_TRUE(s.Moving());
    s.PostMove(Move::Next);  // during the transition: dropped
    release.set_value();
    drain(s);
    EXPECT_FALSE(s.Moving());
    EXPECT_EQ(m.take(), (std::vector<std::pair<Move, int>>{{Move::To, 0}}));
    // Once it has returned, the next press is a move of its own.
    s.PostMove(Move::Previous);
    drain(s);
    EXPECT_EQ(m.take(), (std::vector<std::pair<Move, int>>{{Move::To, 0}, {Move::Previous, 0}}));
    s.Stop();
    EXPECT_EQ(m.afterEach.load(), 5);  // after every job: the hold, two moves and two drains
}

TEST(Scheduler, MoveMadeLetsTheNextPressThroughDuringTheMove) {
    Moves m;
    Scheduler* self = nullptr;
    std::promise<void> madeStep, finish;
    auto done = finish.get_future().share();
    bool first = true;
    Scheduler s({.move =
                     [&](Move how, int index) {
                         m.record(how, index);
                         if (std::exchange(first, false)) {
                             self->MoveMade();
                             madeStep.set_value();
                             done.wait();
                         }
                     },
                 .layout = [] {}});
    self = &s;
    s.PostMove(Move::Next);
    madeStep.get_future().wait();
    s.PostMove(Move::Last);  // after the index moved: queued, not dropped
    finish.set_value();
    drain(s);
    EXPECT_EQ(m.take(), (std::vector<std::pair<Move, int>>{{Move::Next, 0}, {Move::Last, 0}}));
}

TEST(Scheduler, OneLayoutWaitsAtATimeAndStopDropsWhatIsPending) {
    Moves m;
    auto s = std::make_unique<Scheduler>(Scheduler::Handlers{.move = [&](Move, int) { ++m.layouts; },
                                                              .layout = [&] { ++m.layouts; }});
    std::promise<void> held, open;
    auto opened = open.get_future().share();
    s->Post(0ms, [&] {
        held.set_value();
        opened.wait();
    });
    held.get_future().wait();
    for (int i = 0; i < 5; ++i)
        s->PostLayout(0ms);
    open.set_value();
    drain(*s);
    EXPECT_EQ(m.layouts, 1);
    s->PostLayout(0ms);  // the last one has begun: this one is new
    drain(*s);
    EXPECT_EQ(m.layouts, 2);

    bool ran = false;
    s->PostLayout(10min);
    s->Post(10min, [&] { ran = true; });
    s->Stop();
    EXPECT_FALSE(s->Moving());
    s->PostMove(Move::Next);  // after the stop: nothing runs, nothing waits
    s->PostLayout(0ms);
    EXPECT_FALSE(s->Moving());
    s.reset();
    EXPECT_FALSE(ran);
    EXPECT_EQ(m.layouts, 2);
}

}  // namespace
}  // namespace glyphwick::screening
