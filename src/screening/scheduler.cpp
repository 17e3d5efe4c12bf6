/*
 * Runs the Scheduler's moves, layouts and plain jobs on its one SerialExecutor, with mu_ guarding
 * the pending and executing marks that presses read and change. PostMove stores the latest target
 * and posts at most one runMove at a time; runMove copies that target, marks a move as executing
 * and calls the move handler, and MoveMade or the end of runMove lets presses count again. Every
 * job calls afterEach once its own work is done.
 */
#include "screening/scheduler.h"

#include <utility>

namespace glyphwick::screening {

Scheduler::Scheduler(Handlers handlers) : handlers_(std::move(handlers)) {}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::PostMove(Move how, int index) {
    std::lock_guard lock(mu_);
    if (moveExecuting_)
        return;  // presses during a transition are dropped, not queued
    pendingMove_ = how;
    pendingIndex_ = index;
    if (movePending_)
        return;  // not begun yet: the later press says where the presenter wants to be
    // movePending_ is set only when the executor takes the job, so a press refused after Stop
    // leaves no mark that would swallow later presses.
    if (sequence_.Post([this](std::stop_token) { runMove(); }))
        movePending_ = true;
}

void Scheduler::runMove() {
    Move how;
    int index;
    {
        std::lock_guard lock(mu_);
        movePending_ = false;
        moveExecuting_ = true;
        how = pendingMove_;
        index = pendingIndex_;
    }
    handlers_.move(how, index);
    if (handlers_.afterEach)
        handlers_.afterEach();
    // moveExecuting_ may already be false here, since the handler can call MoveMade before it
    // returns.
    std::lock_guard lock(mu_);
    moveExecuting_ = false;
}

void Scheduler::PostLayout(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    if (layoutPending_)
        return;
    // A refused post leaves layoutPending_ false; once the job starts, the mark is cleared before
    // the layout runs, so a request made during a layout queues a fresh one.
    layoutPending_ = sequence_.PostAfter(delay, [this](std::stop_token) {
        {
            std::lock_guard lock(mu_);
            layoutPending_ = false;
        }
        handlers_.layout();
        if (handlers_.afterEach)
            handlers_.afterEach();
    });
}

void Scheduler::Post(std::chrono::milliseconds delay, std::function<void()> job) {
    sequence_.PostAfter(delay, [this, job = std::move(job)](std::stop_token) {
        job();
        if (handlers_.afterEach)
            handlers_.afterEach();
    });
}

void Scheduler::MoveMade() {
    std::lock_guard lock(mu_);
    moveExecuting_ = false;
}

bool Scheduler::Moving() {
    std::lock_guard lock(mu_);
    return movePending_ || moveExecuting_;
}

void Scheduler::Stop() {
    sequence_.Stop();
    std::lock_guard lock(mu_);
    movePending_ = moveExecuting_ = layoutPending_ = false;
}

}  // namespace glyphwick::screening
