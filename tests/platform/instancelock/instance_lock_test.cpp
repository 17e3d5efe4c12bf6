#include "platform/instancelock/instance_lock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace glyphwick::instancelock {

namespace {

// A port the kernel just handed out and took back, so the tests never depend on 49152 being free.
std::uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

TEST(InstanceLock, SecondAcquireFailsWithSystemText) {
    auto port = freePort();
    auto first = AcquireOn("127.0.0.1", port);
    ASSERT_TRUE(first) << first.error().Message();
    auto second = AcquireOn("127.0.0.1", port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Message(), "bind 127.0.0.1:" + std::to_string(port) + ": address already in use");
    EXPECT_TRUE(first->Held());
}

TEST(InstanceLock, ReleaseFreesThePortAndIsRepeatable) {
    auto port = freePort();
    auto lock = AcquireOn("127.0.0.1", port);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->Release());
    EXPECT_FALSE(lock->Held());
    EXPECT_TRUE(lock->Release());  // a lock without a socket releases as a no-op
    auto again = AcquireOn("127.0.0.1", port);
    EXPECT_TRUE(again) << again.error().Message();
    EXPECT_TRUE(Lock().Release());
}

TEST(InstanceLock, DestructionReleases) {
    auto port = freePort();
    { auto lock = AcquireOn("127.0.0.1", port); ASSERT_TRUE(lock); }
    EXPECT_TRUE(AcquireOn("127.0.0.1", port));
}

// An intruder asking to share the port must still be refused: the lock's socket allows no sharing.
TEST(InstanceLock, NoAddressReuse) {
    auto port = freePort();
    auto lock = AcquireOn("127.0.0.1", port);
    ASSERT_TRUE(lock);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// The real address: whoever holds it (possibly another copy of the program on this machine), a
// second acquisition from here must fail.
TEST(InstanceLock, DefaultAddress) {
    auto first = Acquire();
    if (!first) {
        EXPECT_EQ(first.error().Message(), "bind 127.0.0.1:49152: address already in use");
        return;
    }
    auto second = Acquire();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Message(), "bind 127.0.0.1:49152: address already in use");
}

TEST(InstanceLock, BadHost) {
    auto lock = AcquireOn("not-an-address", 1);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().Message(), "listen tcp not-an-address:1: invalid address");
}

}  // namespace glyphwick::instancelock
