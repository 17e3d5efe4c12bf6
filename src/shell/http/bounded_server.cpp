/*
 * Serves each accepted connection through a stream that meters the request head byte by byte
 * before httplib parses it, so an oversized head gets 431 and a slow one 408, and then decides
 * whether the connection may carry another request. process_and_close_socket loops over keep-alive
 * requests: WaitForRequest waits for a first byte, BeginRequest resets the head counters,
 * process_request reads through the stream, and a callback records the declared body length. If a
 * request was refused, chunked, carried an unreadable length or left body bytes unread, the loop
 * stops and the socket is drained before closing; otherwise it is shut down and closed.
 */
#include "shell/http/bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace glyphwick::shell::http {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0..60000 so the cast to int for poll cannot overflow; a deadline already past gives
// 0, which makes poll return at once.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// True only when poll reports the descriptor ready; a timeout or an error gives false, and EINTR
// retries with the full timeout again.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

// Stops quietly on an error or a zero-byte send; MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE.
void sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// When the lookup fails, ip and port are left as they were; for a family other than IPv4 or IPv6,
// ip becomes empty and port is left as it was.
void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

// One connection's bytes, handed to httplib request by request. While a head is read the library asks
// for one byte at a time, so the end of the head (the first empty line after the request line) is seen
// exactly and no byte of a body is handed over before the routes have accepted the request.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(int fd, const RequestLimits& limits, std::chrono::seconds readTimeout,
                  std::chrono::seconds writeTimeout)
        : fd_(fd), limits_(limits), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    // Waits for the first byte of the next request, at most timeout, giving up when stopping() says so.
    template <typename Stopping>
    bool WaitForRequest(std::chrono::seconds timeout, Stopping stopping) {
        auto deadline = Clock::now() + timeout;
        // Bytes already buffered, such as a pipelined next request, return true at once; otherwise
        // poll runs in slices of at most 50 ms so stopping() is checked while idle.
        while (off_ == len_) {
            if (stopping() || Clock::now() >= deadline)
                return false;
            if (waitFor(fd_, POLLIN, std::min(remainingMs(deadline), 50)))
                return fill(Clock::now() + readTimeout_) > 0;
        }
        return true;
    }
    // Must run before each request is read; headTimeout counts from here, that is, from after the
    // first byte has been seen.
    void BeginRequest() {
        inHead_ = true;
        headBytes_ = lineBytes_ = lines_ = 0;
        previous_ = 0;
        bodyBytes_ = 0;
        headDeadline_ = Clock::now() + limits_.headTimeout;
    }
    bool HeadDone() const { return !inHead_; }
    bool Refused() const { return refused_; }
    std::uint64_t BodyBytes() const { return bodyBytes_; }

    bool is_readable() const override {
        return off_ < len_ || waitFor(fd_, POLLIN, static_cast<int>(readTimeout_.count() * 1000));
    }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, static_cast<int>(writeTimeout_.count() * 1000)); }

    ssize_t read(char* ptr, size_t size) override {
        if (refused_)
            return -1;
        // While in the head, the wait is the shorter of the read timeout and what is left of
        // headTimeout.
        if (off_ == len_) {
            auto deadline = Clock::now() + readTimeout_;
            if (inHead_ && headDeadline_ < deadline)
                deadline = headDeadline_;
            ssize_t n = fill(deadline);
            if (n <= 0) {
                // 408 is sent only when part of a head has arrived and the head deadline has
                // passed; a plain read timeout or a peer close just ends the request.
                if (n < 0 && inHead_ && headBytes_ > 0 && Clock::now() >= headDeadline_)
                    refuse("408 Request Timeout");
                return n;
            }
        }
        std::size_t n = std::min(size, len_ - off_);
        // Past the head, bytes go through in bulk and are counted, so that the caller can compare
        // the count with Content-Length.
        if (!inHead_) {
            std::copy_n(buffer_.data() + off_, n, ptr);
            off_ += n;
            bodyBytes_ += n;
            return static_cast<ssize_t>(n);
        }
        std::size_t given = 0;
        // Head bytes are copied one at a time and the loop stops as soon as the head ends, so no
        // body byte goes out in the same call even if size allows more.
        while (given < n && inHead_) {
            // With maxHead 65536, byte 65537 triggers 431; bytes already copied in this call are
            // still returned, and the next read fails because refused_ is set.
            if (++headBytes_ > limits_.maxHead) {
                refuse("431 Request Header Fields Too Large");
                return given > 0 ? static_cast<ssize_t>(given) : -1;
            }
            char c = buffer_[off_++];
            ptr[given++] = c;
            ++lineBytes_;
            if (c == '\n') {
                // For "GET / HTTP/1.1\r\n\r\n", the first '\n' makes lines_ 1, then '\r','\n'
                // gives lineBytes_ 2 after '\r' and ends the head; a bare "\n" line has lineBytes_
                // 1 and does not.
                if (lines_ > 0 && lineBytes_ == 2 && previous_ == '\r')
                    inHead_ = false;
                ++lines_;
                lineBytes_ = 0;
            }
            previous_ = c;
        }
        return static_cast<ssize_t>(given);
    }
    // Returns what one send reports, retrying only on EINTR.
    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            return n;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // Discards the buffer and reads once: -1 when the deadline passes without data or recv fails,
    // 0 when the peer has closed, else the byte count.
    ssize_t fill(Clock::time_point deadline) {
        off_ = len_ = 0;
        for (;;) {
            if (!waitFor(fd_, POLLIN, remainingMs(deadline)))
                return -1;
            ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0)
                len_ = static_cast<std::size_t>(n);
            return n;
        }
    }
    // The status is written straight to the socket with Connection: close, and refused_ makes
    // every later read fail.
    void refuse(std::string_view status) {
        refused_ = true;
        sendAll(fd_, "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    int fd_;
    // A reference to the server's limits, which outlive this stream because the stream lives only
    // inside process_and_close_socket.
    const RequestLimits& limits_;
    std::chrono::seconds readTimeout_, writeTimeout_;
    std::array<char, 4096> buffer_{};
    std::size_t off_ = 0, len_ = 0;
    bool inHead_ = true;
    bool refused_ = false;
    std::size_t headBytes_ = 0, lineBytes_ = 0, lines_ = 0;
    char previous_ = 0;
    std::uint64_t bodyBytes_ = 0;
    Clock::time_point headDeadline_{};
};

// Stops sending, then reads and drops what is still arriving for a bounded while, so that a client
// still writing a refused request reads the answer instead of a reset.
void drainAndClose(int fd, const RequestLimits& limits) {
    ::shutdown(fd, SHUT_WR);
    std::array<char, 4096> sink;
    std::size_t dropped = 0;
    auto deadline = Clock::now() + limits.drainTimeout;
    // Bounded both by bytes and by time: with the defaults, at most 1 MiB or 1 s, whichever comes
    // first.
    while (dropped < limits.maxDrain && waitFor(fd, POLLIN, remainingMs(deadline))) {
        ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        dropped += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

bool BoundedServer::process_and_close_socket(socket_t sock) {
    RequestStream stream(sock, limits_, std::chrono::seconds(read_timeout_sec_),
                         std::chrono::seconds(write_timeout_sec_));
    bool ok = true;
    bool unread = false;
    // An invalidated listening socket means the server is stopping, so idle keep-alive waits end
    // early.
    auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
    // left == 1 tells process_request that this is the last request allowed on the connection.
    for (std::size_t left = keep_alive_max_count_;
         left > 0 && stream.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_), stopping); --left) {
        stream.BeginRequest();
        bool closed = false;
        bool chunked = false;
        // Starts at 0 so a request without Content-Length counts as fully read; a value such as
        // "12abc" or "-1" fails to parse and becomes nullopt, which forces a close.
        std::optional<std::uint64_t> declared = 0;
        ok = process_request(stream, left == 1, closed, [&](httplib::Request& req) {
            chunked = req.has_header("Transfer-Encoding");
            if (req.has_header("Content-Length")) {
                auto text = req.get_header_value("Content-Length");
                std::uint64_t length = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
                declared = ec == std::errc() && end == text.data() + text.size() ? std::optional(length) : std::nullopt;
            }
        });
        // A body left unread (a refused request's) is not followed by a request.
        unread = stream.Refused() || !stream.HeadDone() || chunked || !declared || stream.BodyBytes() < *declared;
        if (!ok || closed || unread)
            break;
    }
    // Draining lets a client still sending a refused body read the answer; a fully read connection
    // is closed at once.
    if (unread) {
        drainAndClose(sock, limits_);
    } else {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    return ok;
}

}  // namespace glyphwick::shell::http
