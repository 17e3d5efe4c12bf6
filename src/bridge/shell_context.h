#pragma once
// The shell context that Startup hands over: the event sink every service emits through, and the
// guard of the methods that need a shell. Thread-safe.

#include <atomic>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "events/event_sink.h"
#include "shell/shell.h"

namespace glyphwick::bridge {

inline constexpr std::string_view kContextNotReady = "application context is not ready";

class ShellContext final : public events::EventSink {
public:
    void Attach(std::shared_ptr<shell::Shell> shell) { shell_.store(std::move(shell)); }
    // The shell, or null before Startup.
    std::shared_ptr<shell::Shell> Shell() const { return shell_.load(); }
    // Fails with "application context is not ready" before Startup.
    Status Require() const;
    // Reaches the page once Startup has run; before that the event is dropped, never queued.
    void Emit(std::string_view name, const OrderedJson& payload) override;

private:
    std::atomic<std::shared_ptr<shell::Shell>> shell_;
};

}  // namespace glyphwick::bridge
