/*
 * Fans event frames out to subscribers under one mutex: Publish appends a copy of each frame to
 * every subscriber's queue and wakes the readers, and Next blocks a reader until frames arrive,
 * then hands them all over joined together. A subscriber whose queue reaches kMaxQueued is marked
 * overflowed and its queue is emptied, so Next ends its stream. Close ends every stream and makes
 * Subscribe fail and Publish do nothing.
 */
#include "shell/http/event_hub.h"

#include <algorithm>

namespace glyphwick::shell::http {

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe(std::size_t maxSubscribers) {
    std::lock_guard lock(mu_);
    // maxSubscribers comes from each caller, so the cap is checked against the streams open right
    // now.
    if (closed_ || subs_.size() >= maxSubscribers)
        return nullptr;
    auto sub = std::make_shared<Subscriber>();
    subs_.push_back(sub);
    return sub;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(mu_);
    subs_.remove(sub);
}

void EventHub::Publish(std::string frame) {
    {
        std::lock_guard lock(mu_);
        if (closed_)
            return;
        for (auto& sub : subs_) {
            if (sub->overflowed)
                continue;
            // With 4096 frames queued, the next Publish drops all of them rather than skipping
            // frames, so a reader never sees a gap.
            if (sub->queue.size() >= kMaxQueued) {
                sub->overflowed = true;
                sub->queue.clear();
                continue;
            }
            sub->queue.push_back(frame);
        }
    }
    cv_.notify_all();
}

std::optional<std::string> EventHub::Next(Subscriber& sub, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // A timeout with nothing queued returns an empty string, not nullopt.
    cv_.wait_for(lock, timeout, [&] { return closed_ || sub.overflowed || !sub.queue.empty(); });
    if (closed_ || sub.overflowed)
        return std::nullopt;
    std::string out;
    while (!sub.queue.empty()) {
        out += sub.queue.front();
        sub.queue.pop_front();
    }
    return out;
}

void EventHub::Close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::string EventFrame(std::string_view name, std::string_view jsonData) {
    // When there is no CR or LF, npos keeps the whole name.
    name = name.substr(0, name.find_first_of("\r\n"));
    std::string out;
    out.reserve(name.size() + jsonData.size() + 16);
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += jsonData;  // compact JSON holds no raw line breaks
    out += "\n\n";
    return out;
}

}  // namespace glyphwick::shell::http
