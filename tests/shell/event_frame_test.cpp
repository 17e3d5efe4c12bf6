/*
 * Tests server-sent event framing and the EventHub, which fans each published frame out to every
 * subscriber's queue. Next drains a queue, or returns nullopt once a reader has fallen behind or
 * the hub is closed.
 */
#include "shell/http/event_hub.h"

#include <gtest/gtest.h>

namespace glyphwick::shell::http {
namespace {

TEST(EventFrame, OneEventPerFrame) {
    EXPECT_EQ(EventFrame("run:ready", R"({"filename":"a"})"), "event: run:ready\ndata: {\"filename\":\"a\"}\n\n");
    // A name cannot smuggle in a frame of its own.
    EXPECT_EQ(EventFrame("x\ndata: {}\n\nevent: y", "{}"), "event: x\ndata: {}\n\n");
}

// Subscribe(2) allows two open streams, so the third is refused.
TEST(EventHub, FansOutAndCutsOffSlowReaders) {
    EventHub hub;
    auto a = hub.Subscribe(2);
    auto b = hub.Subscribe(2);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(hub.Subscribe(2)) << "more streams than allowed";
    hub.Publish("1");
    hub.Publish("2");
    // Next joins everything queued since the last call. An empty string means nothing arrived in
    // time, while nullopt ends the stream.
    EXPECT_EQ(hub.Next(*a, std::chrono::milliseconds(0)), "12");
    EXPECT_EQ(hub.Next(*a, std::chrono::milliseconds(0)), "");
    // kMaxQueued + 1 publishes overflow both queues, because neither reader drained them.
    for (std::size_t i = 0; i <= EventHub::kMaxQueued; ++i)
        hub.Publish("x");
    EXPECT_EQ(hub.Next(*b, std::chrono::milliseconds(0)), std::nullopt) << "a reader that fell behind ends";
    EXPECT_EQ(hub.Next(*a, std::chrono::milliseconds(0)), std::nullopt);
    hub.Unsubscribe(a);
    hub.Unsubscribe(b);
    auto c = hub.Subscribe(2);
    ASSERT_TRUE(c);
    // Close ends a waiting Next at once and refuses new subscribers.
    hub.Close();
    EXPECT_EQ(hub.Next(*c, std::chrono::milliseconds(1000)), std::nullopt);
    EXPECT_FALSE(hub.Subscribe(2));
}

}  // namespace
}  // namespace glyphwick::shell::http
