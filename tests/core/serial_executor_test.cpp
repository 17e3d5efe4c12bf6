/*
 * Exercises SerialExecutor, which runs posted jobs one at a time from one worker thread, each job
 * receiving a std::stop_token. Jobs posted with PostAfter wait out their delay; due jobs run
 * earliest due time first, and in posting order when due times tie. Tests synchronise with the
 * worker through promises, either by posting a marker job and waiting for it or by holding the
 * worker at a gate. Stop asks the running job to end, waits for it, drops pending jobs and makes
 * later posts return false.
 */
#include "core/serial_executor.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace glyphwick {
namespace {

using namespace std::chrono_literals;

// What the jobs did, in order, from the worker.
struct Log {
    std::mutex mu;
    std::vector<std::string> seen;
    void add(std::string s) {
        std::lock_guard lock(mu);
        seen.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return seen;
    }
};

// Runs a job and waits for it, so everything posted before it that is due has run.
void drain(SerialExecutor& ex) {
    std::promise<void> done;
    ASSERT_TRUE(ex.Post([&](std::stop_token) { done.set_value(); }));
    done.get_future().wait();
}

TEST(SerialExecutor, EarliestDueFirstAndPostingOrderAmongEquals) {
    SerialExecutor ex;
    Log log;
    std::promise<void> gate;
    auto open = gate.get_future().share();
    // Holds the worker so every later post is queued before any runs.
    ex.Post([open](std::stop_token) { open.wait(); });
    struct Case {
        std::chrono::milliseconds delay;
        std::string name;
    };
    // Due at 40, 0, 0, 20 and 0 ms after posting, the expected order is a, b, c by posting order,
    // then mid, then late.
    for (const auto& c : std::initializer_list<Case>{{40ms, "late"}, {0ms, "a"}, {0ms, "b"}, {20ms, "mid"}, {0ms, "c"}})
        ex.PostAfter(c.delay, [&log, name = c.name](std::stop_token) { log.add(name); });
    gate.set_value();
    std::promise<void> last;
    // Posted after the gate opens with the longest delay, it is due after every logged job, so
    // waiting for it means they have all run.
    ex.PostAfter(60ms, [&](std::stop_token) { last.set_value(); });
    last.get_future().wait();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"a", "b", "c", "mid", "late"}));
}

TEST(SerialExecutor, ADelayedJobRunsNoSoonerThanItsDelay) {
    SerialExecutor ex;
    std::promise<SerialExecutor::Clock::time_point> ran;
    const auto posted = SerialExecutor::Clock::now();
    ex.PostAfter(50ms, [&](std::stop_token) { ran.set_value(SerialExecutor::Clock::now()); });
    // The job may run later than asked, but never earlier than 50 ms after posting.
    EXPECT_GE(ran.get_future().get() - posted, 50ms);
}

TEST(SerialExecutor, AJobPostedMeanwhileOvertakesALaterOne) {
    SerialExecutor ex;
    Log log;
    ex.PostAfter(10min, [&](std::stop_token) { log.add("never"); });
    drain(ex);  // a job posted while the worker waits for a later one is not held back by it
    ex.Post([&](std::stop_token) { log.add("now"); });
    drain(ex);
    // Only the immediate job has run; the ten-minute one is still pending.
    EXPECT_EQ(log.take(), std::vector<std::string>{"now"});
}

TEST(SerialExecutor, JobsFromManyThreadsRunOnceEachAndNeverOverlap) {
    SerialExecutor ex;
    std::atomic<int> running = 0, overlaps = 0, runs = 0;
    std::thread::id worker;
    std::atomic<int> otherThreads = 0;
    {
        // Four threads each post 200 jobs with delays of 0, 1 or 2 ms, 800 in all; the jthreads
        // join when this block ends, so every job is posted before done is.
        std::vector<std::jthread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < 200; ++i)
                    ex.PostAfter(std::chrono::milliseconds(i % 3), [&](std::stop_token) {
                        // running counts jobs inside their body, so any value other than 0 on
                        // entry means two jobs overlapped.
                        if (running.fetch_add(1) != 0)
                            ++overlaps;
                        // The first job records the worker's thread id; a job seen on any other
                        // thread is counted in otherThreads.
                        if (worker == std::thread::id{})
                            worker = std::this_thread::get_id();
                        else if (worker != std::this_thread::get_id())
                            ++otherThreads;
                        EXPECT_TRUE(ex.OnSequence());
                        ++runs;
                        running.fetch_sub(1);
                    });
            });
    }
    std::promise<void> done;
    // Posted after all 800 with a 5 ms delay, longer than any of theirs, so it becomes due after
    // every one of them.
    ex.PostAfter(5ms, [&](std::stop_token) { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(runs.load(), 800);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(otherThreads.load(), 0);
    // The test thread is not on the executor's sequence.
    EXPECT_FALSE(ex.OnSequence());
}

TEST(SerialExecutor, AJobMayPostTheNextStep) {
    SerialExecutor ex;
    Log log;
    std::promise<void> done;
    ex.Post([&](std::stop_token) {
        log.add("first");
        // A running job posts the next step onto its own executor.
        ex.PostAfter(5ms, [&](std::stop_token) {
            log.add("second");
            done.set_value();
        });
    });
    done.get_future().wait();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"first", "second"}));
}

// Stop with work pending: the running job is asked to end and is waited for, pending jobs are dropped
// without running (and what they hold is released), later posts are refused.
TEST(SerialExecutor, StopEndsTheRunningJobDropsPendingOnesAndRefusesMore) {
    auto ex = std::make_unique<SerialExecutor>();
    std::promise<void> started;
    std::atomic<bool> sawStop = false, finished = false, pendingRan = false;
    ex->Post([&](std::stop_token stop) {
        started.set_value();
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        // The predicate is always false, so the wait returns only once the job's stop token is
        // requested, and it then returns false.
        sawStop = cv.wait(lock, stop, [] { return false; }) == false && stop.stop_requested();
        finished = true;
    });
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    ex->Post([&, held](std::stop_token) { pendingRan = true; });
    ex->PostAfter(10min, [held](std::stop_token) {});
    // held is captured by the immediate pending job and the ten-minute one; with the local copy
    // reset, watch expires only when both dropped jobs have been destroyed.
    held.reset();
    started.get_future().wait();
    // Stop returns only after the running job has finished, which the checks below rely on.
    ex->Stop();
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(pendingRan.load());
    EXPECT_TRUE(watch.expired());
    // Posting after Stop is refused with false, and that job never runs.
    EXPECT_FALSE(ex->Post([&](std::stop_token) { pendingRan = true; }));
    ex->Stop();  // again: nothing left to do
    ex.reset();
    EXPECT_FALSE(pendingRan.load());
}

}  // namespace
}  // namespace glyphwick
