#pragma once
// SIGINT and SIGTERM end the program the way closing its window does.

#include <functional>
#include <memory>

namespace glyphwick::app {

// While alive, a SIGINT or SIGTERM calls onSignal on a thread of its own (through GLib's signal
// sources, so no handler of ours runs in signal context and child processes inherit nothing).
class ShutdownSignals {
public:
    explicit ShutdownSignals(std::function<void()> onSignal);
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace glyphwick::app
