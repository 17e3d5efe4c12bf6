/*
 * Keeps a time-ordered multimap of jobs under one mutex. The worker thread, started in the
 * constructor, takes the earliest due job and runs it with the lock released. Posting wakes the
 * worker through the condition variable and bumps posted_. Stop marks the executor stopped, takes
 * the pending jobs and joins the worker.
 */
#include "core/serial_executor.h"

#include <cassert>

namespace glyphwick {

SerialExecutor::SerialExecutor() {
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

SerialExecutor::~SerialExecutor() { Stop(); }

bool SerialExecutor::Post(Job job) { return PostAfter(std::chrono::milliseconds::zero(), std::move(job)); }

bool SerialExecutor::PostAfter(std::chrono::milliseconds delay, Job job) {
    std::lock_guard lock(mu_);
    if (stopped_)
        return false;
    // The due time is the key; a job with an equal key goes after those already there.
    jobs_.emplace(Clock::now() + delay, std::move(job));
    ++posted_;
    wake_.notify_all();
    return true;
}

void SerialExecutor::Stop() {
    // Stop joins the worker, so calling it from a job would wait on itself.
    assert(!OnSequence());
    std::multimap<Clock::time_point, Job> dropped;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        // After this, Post returns false and no pending job can run.
        dropped.swap(jobs_);
    }
    worker_.request_stop();
    if (worker_.joinable())
        worker_.join();
    // Destroyed here, on the caller's thread and outside the lock: a job's captures may own anything.
    dropped.clear();
}

bool SerialExecutor::OnSequence() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialExecutor::run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
        // The stop-token wait returns false once stop is requested, ending the worker.
        if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); }))
            return;
        auto next = jobs_.begin();
        if (next->first > Clock::now()) {
            const auto seen = posted_;
            (void)wake_.wait_until(lock, stop, next->first, [&] { return posted_ != seen; });
            if (stop.stop_requested())
                return;
            continue;
        }
        Job job = std::move(next->second);
        jobs_.erase(next);
        // Unlocked so the job, and other threads, can post while it runs.
        lock.unlock();
        job(stop);
        job = nullptr;  // its captures go before the next wait, not while the lock is held
        lock.lock();
    }
}

}  // namespace glyphwick
