#pragma once
// The session's one sequence: moves, layouts, the curtain and counter, a stop asked for by a slide and
// the steps of retiring a slide all run on a single worker thread, one at a time. On top of the
// executor it keeps the presenter's rules for moves: a press while a move is under way is dropped, a
// press while one waits to begin replaces where it goes ("9 Enter 1 Enter"); one layout waits at a time.
//
// Thread-safety: every operation may be called from any thread, jobs included; Stop (also the
// destructor) not from a job.

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>

#include "core/serial_executor.h"

namespace glyphwick::screening {

enum class Move { Next, Previous, First, Last, To };

class Scheduler {
public:
    struct Handlers {
        std::function<void(Move how, int index)> move{};  // index: Move::To's page
        std::function<void()> layout{};
        std::function<void()> afterEach{};  // after every job, on the sequence
    };
    explicit Scheduler(Handlers handlers);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void PostMove(Move how, int index = 0);
    void PostLayout(std::chrono::milliseconds delay);
    void Post(std::chrono::milliseconds delay, std::function<void()> job);
    // The move under way has moved the index (or found nowhere to go): presses count again.
    void MoveMade();
    // A move is queued or under way.
    bool Moving();
    // Drops what is pending and joins the sequence; later posts do nothing.
    void Stop();

private:
    void runMove();

    Handlers handlers_;
    // Guards the pending and executing marks, which presses from several threads (calls, keys in a
    // slide, a double-click) read and change together with the job they post.
    std::mutex mu_;
    bool movePending_ = false, moveExecuting_ = false, layoutPending_ = false;
    Move pendingMove_ = Move::Next;
    int pendingIndex_ = 0;
    SerialExecutor sequence_;  // last: stopped first, before the handlers and marks it reads
};

}  // namespace glyphwick::screening
