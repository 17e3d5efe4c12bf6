#pragma once
// The shell context that Startup hands over: the event sink every service emits through, and the
// guard of the methods that need a shell. Thread-safe.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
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

    // Files the user asked this program to open (its arguments, or another start's handed over):
    // kept until the page takes them, and the page told with "app:open-files" that some wait.
    void RequestOpen(std::vector<std::string> paths);
    std::vector<std::string> TakeOpenRequests();

private:
    std::mutex openMu_;  // the waiting files: added by the hand-over thread, taken by a call
    std::vector<std::string> openRequests_;
    std::atomic<std::shared_ptr<shell::Shell>> shell_;
};

}  // namespace glyphwick::bridge
