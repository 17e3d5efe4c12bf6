/*
 * Implements the gate with one mutex and one condition variable. Each change that might let a
 * waiter in wakes all waiters, and each waiter re-checks its own condition.
 */
#include "layout/dirs.h"

namespace glyphwick::layout {

void WorkspaceGate::lock_shared() {
    std::unique_lock lock(mu_);
    // A reader also waits while any writer is queued, so a waiting writer goes before readers that
    // arrive after it.
    changed_.wait(lock, [this] { return !writing_ && waitingWriters_ == 0; });
    ++readers_;
}

void WorkspaceGate::unlock_shared() {
    std::lock_guard lock(mu_);
    if (--readers_ == 0)
        changed_.notify_all();
}

void WorkspaceGate::lock() {
    std::unique_lock lock(mu_);
    ++waitingWriters_;
    changed_.wait(lock, [this] { return !writing_ && readers_ == 0; });
    --waitingWriters_;
    writing_ = true;
}

void WorkspaceGate::unlock() {
    std::lock_guard lock(mu_);
    writing_ = false;
    changed_.notify_all();
}

// A queued writer still waits after this, because readers_ is now at least one.
void WorkspaceGate::downgrade() {
    std::lock_guard lock(mu_);
    writing_ = false;
    ++readers_;
    changed_.notify_all();
}

}  // namespace glyphwick::layout
