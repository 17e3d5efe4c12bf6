/*
 * Holds one listening TCP socket on a loopback address as proof that this instance runs. Lock owns
 * the descriptor: a move passes it on and leaves -1 behind, and Release and the destructor close
 * it. AcquireOn wraps the socket in a Lock before bind and listen, so a failure there closes it on
 * return.
 */
#include "platform/instancelock/instance_lock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace glyphwick::instancelock {

// std::exchange leaves the source at -1, so exactly one Lock closes the socket.
Lock::Lock(Lock&& other) noexcept : listener_(std::exchange(other.listener_, -1)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        (void)Release();
        listener_ = std::exchange(other.listener_, -1);
    }
    return *this;
}

Lock::~Lock() { (void)Release(); }

Status Lock::Release() {
    int fd = std::exchange(listener_, -1);
    if (fd >= 0 && ::close(fd) != 0)
        return Fail(Error::FromErrno("close", "instance lock", errno));
    return {};
}

Result<Lock> Acquire() { return AcquireOn(kHost, kPort); }

Result<Lock> AcquireOn(std::string_view host, std::uint16_t port) {
    const auto address = fmt::format("{}:{}", host, port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Only a dotted IPv4 literal parses; a name such as "localhost" fails here.
    if (::inet_pton(AF_INET, std::string(host).c_str(), &addr.sin_addr) != 1)
        return Fail(fmt::format("listen tcp {}: invalid address", address));
    // Close-on-exec: a scene process started later must not keep the lock alive after we exit.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(Error::FromErrno("socket", address, errno));
    // Wrapped before bind so each early return below closes the descriptor.
    Lock lock(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Fail(Error::FromErrno("bind", address, errno));
    if (::listen(fd, SOMAXCONN) != 0)
        return Fail(Error::FromErrno("listen", address, errno));
    return lock;
}

}  // namespace glyphwick::instancelock
