/*
 * Checks the session Engine. The engine allows one session slot at a time, builds ids from a
 * prefix and a counter, runs tasks on one worker thread in start order, lets stops reach a task,
 * and shuts down. Start takes the slot and returns a Session in state Working. The slot frees once
 * the task calls Course::Enter with a final state, even while the task body keeps running. Stop
 * reaches the task's StopToken only until the task commits. The tests pin the task at known points
 * with promises, latches and Gate, so every assertion runs while the task is in a known step.
 */
#include "ai/session/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <condition_variable>
#include <thread>
#include <vector>

namespace glyphwick::ai::session {
namespace {

// The texts the engine uses in its errors; the tests compare error messages against them.
constexpr Messages kMessages{.busy = "busy", .noSession = "no such session", .closed = "closed"};

// A task that waits to be let go (or stopped) and records what it saw.
struct Gate {
    std::promise<void> release;
    // A shared future, so the task can wait on it by reference while the test holds the promise.
    std::shared_future<void> released = release.get_future().share();
};

TEST(SessionEngine, StateTextsAreThePagesWords) {
    const std::vector<std::pair<State, std::string_view>> table{{State::Working, "working"},
                                                                {State::Checking, "checking"},
                                                                {State::Succeeded, "succeeded"},
                                                                {State::Failed, "failed"},
                                                                {State::Interrupted, "interrupted"}};
    for (auto [state, text] : table) {
        EXPECT_EQ(Text(state), text);
        // Only Working and Checking count as not final.
        EXPECT_EQ(IsFinal(state), state != State::Working && state != State::Checking) << text;
    }
}

TEST(SessionEngine, OneSessionAtATimeAndIdsAreNeverReused) {
    Engine engine("s", kMessages);
    Gate gate;
    // Holds the slot until the gate opens, so the second Start meets a Working session.
    auto first = engine.Start("圆", "generate", [&](Course& course) {
        gate.released.wait();
        course.Enter(State::Succeeded, 1);
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "s-1");
    EXPECT_EQ(first->sceneName, "圆");
    EXPECT_EQ(first->state, State::Working);
    auto refused = engine.Start("方", "generate", [](Course&) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "busy");
    gate.release.set_value();
    // The slot is free once the task has entered its final state; the refused start used up s-2.
    std::optional<Result<Session>> next;
    // The slot frees on the worker thread some time after the gate opens, so this polls up to 500
    // times, 2 ms apart, which is about a second.
    for (int i = 0; i < 500; ++i) {
        next = engine.Start("方", "generate", [](Course& course) { course.Enter(State::Failed, 1); });
        if (*next)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(*next);
    // The ids are only checked for their prefix and for not being s-1 or s-2, so the exact counter
    // value is not pinned.
    EXPECT_EQ((*next)->id.substr(0, 2), "s-");
    EXPECT_NE((*next)->id, "s-1");
    EXPECT_NE((*next)->id, "s-2");
}

TEST(SessionEngine, TasksRunInOrderOnOneWorker) {
    Engine engine("s", kMessages);
    std::mutex mu;
    std::vector<std::string> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        std::promise<void> entered;
        auto done = entered.get_future();
        // The promise goes into a shared_ptr because a promise is move-only and the captured
        // lambda must be copyable.
        auto started = engine.Start("a", "k", [&, i, entered = std::make_shared<std::promise<void>>(std::move(entered))](
                                                  Course& course) {
            // Entering a final state first frees the slot, so the next Start succeeds while this
            // task still sleeps. The ordered results and the single thread id then show that the
            // next task waited on the same worker.
            course.Enter(State::Succeeded, 0);
            entered->set_value();
            // Still running after the slot is free: the next task must wait for this one.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mu);
            seen.push_back(std::to_string(i));
            threads.insert(std::this_thread::get_id());
        });
        ASSERT_TRUE(started) << started.error().Message();
        // Waits until Enter has run; starting earlier would meet a busy slot.
        done.wait();
    }
    // Shutdown joins the worker, so all 20 tasks have recorded before the checks.
    engine.Shutdown();
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(seen[i], std::to_string(i));
    EXPECT_EQ(threads.size(), 1u);
}

TEST(SessionEngine, StopReachesTheTaskUntilItCommits) {
    struct Case {
        bool commitFirst;
        bool wantStopped;
    };
    // Without a commit, Stop sets both the token and Stopped(). After Commit("interrupted"), Stop
    // still succeeds but the task sees neither.
    for (auto c : {Case{false, true}, Case{true, false}}) {
        Engine engine("s", kMessages);
        std::latch ready(1);
        Gate gate;
        std::promise<std::pair<bool, bool>> outcome;  // token stopped, Stopped()
        auto started = engine.Start("a", "k", [&](Course& course) {
            if (c.commitFirst) {
                EXPECT_TRUE(course.Commit("interrupted"));
            }
            ready.count_down();
            gate.released.wait();
            outcome.set_value({course.StopToken().stop_requested(), course.Stopped()});
            course.Enter(State::Succeeded, 0);
        });
        ASSERT_TRUE(started);
        // Lets the task reach its wait, and make its commit in the second case, before Stop is
        // called.
        ready.wait();
        EXPECT_TRUE(engine.Stop(started->id));
        EXPECT_EQ(engine.Stop("s-99").error().Message(), "no such session");
        gate.release.set_value();
        auto [token, stopped] = outcome.get_future().get();
        EXPECT_EQ(token, c.wantStopped) << c.commitFirst;
        EXPECT_EQ(stopped, c.wantStopped) << c.commitFirst;
    }
}

TEST(SessionEngine, CommitAfterAStopFails) {
    Engine engine("s", kMessages);
    std::latch ready(1);
    Gate gate;
    std::promise<std::string> commit;
    auto started = engine.Start("a", "k", [&](Course& course) {
        ready.count_down();
        gate.released.wait();
        auto done = course.Commit("stopped first");
        // A failed Commit carries the message that was passed to it, so the test receives "stopped
        // first".
        commit.set_value(done ? "" : done.error().Message());
    });
    ASSERT_TRUE(started);
    ready.wait();
    ASSERT_TRUE(engine.Stop(started->id));
    gate.release.set_value();
    EXPECT_EQ(commit.get_future().get(), "stopped first");
}

TEST(SessionEngine, ShutdownStopsTheSessionRunsItToItsEndAndRefusesLaterStarts) {
    Engine engine("s", kMessages);
    std::latch ready(1);
    std::atomic<bool> ended = false;
    auto started = engine.Start("a", "k", [&](Course& course) {
        ready.count_down();
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        auto token = course.StopToken();
        // The predicate is never true, so only a stop request on the token ends this wait.
        cv.wait(lock, token, [] { return false; });
        course.Enter(State::Interrupted, 0);
        ended = true;
    });
    ASSERT_TRUE(started);
    ready.wait();
    EXPECT_FALSE(engine.Lifetime().stop_requested());
    engine.Shutdown();
    // Already true when Shutdown returns, so Shutdown has stopped the task and joined it.
    EXPECT_TRUE(ended) << "joined: the session has ended";
    EXPECT_TRUE(engine.Lifetime().stop_requested());
    EXPECT_EQ(engine.Start("a", "k", [](Course&) {}).error().Message(), "closed");
    // A second Shutdown after the first must return without harm.
    engine.Shutdown();
}

TEST(SessionEngine, StartsFromManyThreadsTakeTheSlotOnce) {
    Engine engine("s", kMessages);
    Gate gate;
    std::atomic<int> taken = 0;
    std::atomic<int> ran = 0;
    std::vector<std::jthread> threads;
    std::latch go(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // All eight threads meet here, so their Starts race for the one slot.
            go.arrive_and_wait();
            if (engine.Start("a", "k", [&](Course& course) {
                    ++ran;
                    gate.released.wait();
                    course.Enter(State::Succeeded, 0);
                }))
                ++taken;
        });
    // Clearing the jthreads joins them, so every Start has returned before counting.
    threads.clear();
    EXPECT_EQ(taken.load(), 1);
    gate.release.set_value();
    // Shutdown joins the one task after the gate opens, so ran is final when read.
    engine.Shutdown();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace glyphwick::ai::session
