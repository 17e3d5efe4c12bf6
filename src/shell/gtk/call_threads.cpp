/*
 * Runs each call on its own jthread, held in a list entry whose done flag the thread sets under
 * mu_ before calling wake_. reapLocked lazily joins and erases finished entries whenever Start,
 * JoinAll or Running hold the lock. std::list keeps every entry's address fixed while other
 * entries are erased.
 */
#include "shell/gtk/call_threads.h"

namespace glyphwick::shell::gtk {

CallThreads::CallThreads(std::function<void()> wake) : wake_(std::move(wake)) {}

CallThreads::~CallThreads() {
    Close();
    // The destructor has no main loop to serve, so it simply yields until all threads end.
    JoinAll([] { std::this_thread::yield(); });
}

bool CallThreads::Start(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (closed_)
        return false;
    reapLocked();
    auto& entry = threads_.emplace_back();
    entry.thread = std::jthread([this, &entry, fn = std::move(fn)] {
        fn();
        {
            std::lock_guard lock(mu_);
            // Set under mu_ only after fn returns, so reapLocked never joins a thread still
            // running fn.
            entry.done = true;
        }
        wake_();
    });
    return true;
}

void CallThreads::Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
}

void CallThreads::JoinAll(const std::function<void()>& waitOnce) {
    for (;;) {
        {
            std::lock_guard lock(mu_);
            reapLocked();
            if (threads_.empty())
                return;
        }
        // Called outside the lock, so threads that are ending can take mu_ to mark themselves
        // done.
        waitOnce();
    }
}

std::size_t CallThreads::Running() {
    std::lock_guard lock(mu_);
    reapLocked();
    return threads_.size();
}

// A finished thread has only its last lines left to run, so joining it here is short.
void CallThreads::reapLocked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace glyphwick::shell::gtk
