#pragma once
// Fan-out of events to the open event streams (internal to shell/http). Thread-safe: emitters and
// stream readers share one mutex.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace glyphwick::shell::http {

class EventHub {
public:
    struct Subscriber;

    // A stream whose reader falls this far behind is cut off; the browser reconnects.
    static constexpr std::size_t kMaxQueued = 4096;

    // nullptr when the hub is closed or already feeds its maximum of streams.
    std::shared_ptr<Subscriber> Subscribe(std::size_t maxSubscribers);
    void Unsubscribe(const std::shared_ptr<Subscriber>& sub);

    // Queues one server-sent event ("event: NAME\ndata: JSON\n\n") for every open stream.
    void Publish(std::string frame);

    // The next frames for a stream; empty after the timeout; nullopt once the stream must end
    // (hub closed or the reader fell behind).
    std::optional<std::string> Next(Subscriber& sub, std::chrono::milliseconds timeout);

    void Close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::list<std::shared_ptr<Subscriber>> subs_;
    bool closed_ = false;
};

struct EventHub::Subscriber {
    std::deque<std::string> queue;
    bool overflowed = false;
};

// "event: NAME\ndata: JSON\n\n"; a name with a line break is cut at it so it cannot forge frames.
std::string EventFrame(std::string_view name, std::string_view jsonData);

}  // namespace glyphwick::shell::http
