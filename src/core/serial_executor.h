#pragma once
// One worker thread that runs posted jobs one at a time: the earliest due first, in posting order among
// jobs due at the same moment. Jobs never overlap, so state that only jobs touch needs no lock.
//
// Thread-safety: Post, PostAfter and Stop may be called from any thread, jobs included (a job may post
// more). Stop (also the destructor) must not be called from a job: it joins the worker.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace glyphwick {

class SerialExecutor {
public:
    // The token is the executor's: it is requested by Stop, so a long job can end early.
    using Job = std::function<void(std::stop_token)>;
    using Clock = std::chrono::steady_clock;

    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // False once stopped: the job is dropped.
    bool Post(Job job);
    bool PostAfter(std::chrono::milliseconds delay, Job job);
    // Requests the running job's stop, drops every pending job and joins the worker. Idempotent.
    void Stop();
    // The calling thread is the worker (for assertions).
    bool OnSequence() const;

private:
    void run(std::stop_token stop);

    // Guards the queue and the stopped flag, shared by every poster and the worker.
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::multimap<Clock::time_point, Job> jobs_;  // a multimap keeps insertion order among equal keys
    std::uint64_t posted_ = 0;  // a wait for a later job notices an earlier one arriving
    bool stopped_ = false;
    std::jthread worker_;
};

}  // namespace glyphwick
