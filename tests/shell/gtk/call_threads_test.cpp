#include "shell/gtk/call_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>

namespace glyphwick::shell::gtk {
namespace {

// A stand-in for the main loop: work posted to it runs only inside Pump.
class Loop {
public:
    void Post(std::function<void()> fn) {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
        cv_.notify_all();
    }
    void Wake() {
        std::lock_guard lock(mu_);
        woken_ = true;
        cv_.notify_all();
    }
    void Pump() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return woken_ || !queue_.empty(); });
        woken_ = false;
        auto work = std::move(queue_);
        queue_.clear();
        lock.unlock();
        for (auto& fn : work)
            fn();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool woken_ = false;
};

TEST(CallThreads, ClosedRefusesAndRunsNothing) {
    Loop loop;
    CallThreads calls([&] { loop.Wake(); });
    std::atomic<int> ran = 0;
    ASSERT_TRUE(calls.Start([&] { ++ran; }));
    calls.Close();
    EXPECT_FALSE(calls.Start([&] { ++ran; }));
    calls.JoinAll([&] { loop.Pump(); });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(calls.Running(), 0u);
}

// A call that waits for the main loop when the window closes: joining must keep serving the loop,
// or the call and the join wait for each other for ever.
TEST(CallThreads, JoinServesCallsWaitingOnTheLoop) {
    Loop loop;
    CallThreads calls([&] { loop.Wake(); });
    std::promise<void> posted;
    std::atomic<bool> answered = false;
    ASSERT_TRUE(calls.Start([&] {
        std::promise<void> done;
        loop.Post([&] { done.set_value(); });
        posted.set_value();
        done.get_future().wait();
        answered = true;
    }));
    posted.get_future().wait();
    calls.Close();
    calls.JoinAll([&] { loop.Pump(); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(calls.Running(), 0u);
}

}  // namespace
}  // namespace glyphwick::shell::gtk
