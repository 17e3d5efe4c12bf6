#pragma once
// The threads that run the page's calls in the native window.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace glyphwick::shell::gtk {

// One thread per call. Thread-safe. Once closed, Start refuses (the caller answers the call with an
// error at once); JoinAll returns only when every thread it started has ended and been joined.
class CallThreads {
public:
    // wake is called (from the ending thread) each time a call thread ends.
    explicit CallThreads(std::function<void()> wake);
    ~CallThreads();
    CallThreads(const CallThreads&) = delete;
    CallThreads& operator=(const CallThreads&) = delete;

    // Runs fn on a thread of its own; false, and fn is not run, once Close has been called.
    bool Start(std::function<void()> fn);
    void Close();
    // Joins every thread. While some still run, waitOnce is called: it must serve what the running
    // calls wait for (the main loop, for calls that post to it) and return at least after each wake.
    void JoinAll(const std::function<void()>& waitOnce);
    std::size_t Running();

private:
    struct Entry {
        std::jthread thread;
        bool done = false;
    };
    void reapLocked();

    std::function<void()> wake_;
    std::mutex mu_;
    std::list<Entry> threads_;
    bool closed_ = false;
};

}  // namespace glyphwick::shell::gtk
