#pragma once
// httplib's server with every request bounded before it is buffered: the library reads a request line
// and headers of any length, so each connection is read here through a stream that hands the library
// at most maxHead bytes of head (then answers 431 and closes), gives the head a total time-out (then
// 408), and closes the connection after any request whose body was not read to its end (a refused
// request's body is never read: what follows it is not a request). Bodies are read only by the routes
// the pre-routing handler lets through, so the caller refuses unauthorised requests there.
// Thread-safe as httplib::Server is: one worker per connection.

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace glyphwick::shell::http {

struct RequestLimits {
    std::size_t maxHead = 64u << 10;  // request line and headers together
    std::chrono::milliseconds headTimeout{10000};
    // After a refusal the rest of what the client sends is read and dropped for a moment, so that it
    // sees the answer rather than a reset; never more than this.
    std::size_t maxDrain = 1u << 20;
    std::chrono::milliseconds drainTimeout{1000};
};

class BoundedServer final : public httplib::Server {
public:
    explicit BoundedServer(RequestLimits limits = {}) : limits_(limits) {}

private:
    bool process_and_close_socket(socket_t sock) override;
    RequestLimits limits_;
};

}  // namespace glyphwick::shell::http
