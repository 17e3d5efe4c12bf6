#pragma once
// Single-instance lock: a listening TCP socket on the loopback address. Only the hand-over of files
// from a later start (app/handoff) accepts on it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::instancelock {

inline constexpr std::string_view kHost = "127.0.0.1";
inline constexpr std::uint16_t kPort = 49152;

class Lock {
public:
    Lock() = default;
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

    // Closes the socket if it is open; releasing a lock without a socket succeeds.
    Status Release();
    bool Held() const { return listener_ >= 0; }
    // The listening socket, for the hand-over of files from a later start; -1 when not held.
    int Socket() const { return listener_; }

private:
    friend Result<Lock> AcquireOn(std::string_view host, std::uint16_t port);
    explicit Lock(int listener) : listener_(listener) {}
    int listener_ = -1;
};

// Listens on 127.0.0.1:49152 without address reuse, so a second bind fails. The error is the
// system's description of the failure.
Result<Lock> Acquire();
// The same on another loopback address or port.
Result<Lock> AcquireOn(std::string_view host, std::uint16_t port);

}  // namespace glyphwick::instancelock
