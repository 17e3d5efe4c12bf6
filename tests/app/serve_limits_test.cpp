// Requests without the token, however long, cannot make the program in serve mode grow: each is cut off
// before more than its bounded head is buffered, and the page keeps being answered.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "app/program.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {
namespace {

// Resident set of a process in KiB.
long residentKiB(pid_t pid) {
    // Reads the VmRSS line, whose value /proc gives in kB; stol skips the leading spaces and stops
    // before " kB". -1 when the file or line is missing.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// Sends head, then filler over and over until the peer stops reading (a failed or stalled send) or
// limit bytes have gone; the bytes sent.
std::uint64_t sendEndlessly(int port, const std::string& head, const std::string& filler, std::uint64_t limit) {
    // SO_SNDTIMEO of two seconds: once the server stops reading and the socket buffers fill, send
    // blocks that long and then fails, ending the loop. MSG_NOSIGNAL turns a closed peer into an
    // error instead of SIGPIPE.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval stall{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    std::uint64_t sent = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // The first pass sends head, every later pass filler, until the limit or a failed send.
        for (const std::string* part = &head; sent < limit; part = &filler) {
            ssize_t n = ::send(fd, part->data(), part->size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::uint64_t>(n);
        }
    }
    ::close(fd);
    return sent;
}

TEST(ServeLimits, EndlessRequestsWithoutTheTokenDoNotGrowTheProgram) {
    TempAppRoot root;
    auto program = Program::Serve(root.Path());
    ASSERT_TRUE(program);
    const int port = program->Port();
    httplib::Client client("127.0.0.1", port);
    auto pageAnswers = [&] {
        auto res = client.Get(("/?token=" + program->Token()).c_str());
        return res && res->status == 200 && !res->body.empty();
    };
    // Five warm-up rounds before measuring, so allocations made by the first requests do not count
    // as growth.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pageAnswers());
        program->Result("GetScriptList");
    }
    const long rest = residentKiB(program->Pid());
    ASSERT_GT(rest, 0);

    // Sender cap 96 MiB; the checks below want it cut off under 16 MiB and resident growth under 6
    // MiB (6144 KiB).
    constexpr std::uint64_t kSent = 96u << 20;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string block(64u << 10, 'a');
    struct Case {
        const char* what;
        std::string head, filler;
    };
    // None of the cases carries the token: an unterminated request line, headers that never end,
    // an endless chunked body, and a body running past its Content-Length.
    for (const auto& c : std::vector<Case>{
             {"endless request line", "GET /", block},
             {"endless headers", "GET / HTTP/1.1\r\n" + host, "X-Filler: " + std::string(4000, 'b') + "\r\n"},
             {"endless chunked body", "POST /api/call HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
              "10000\r\n" + block + "\r\n"},
             {"endless body past its length", "POST /api/call HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\n\r\n",
              block}}) {
        SCOPED_TRACE(c.what);
        auto sent = sendEndlessly(port, c.head, c.filler, kSent);
        EXPECT_LT(sent, 16u << 20) << "the program stopped reading long before the sender stopped";
        const long now = residentKiB(program->Pid());
        EXPECT_LT(now - rest, 6 * 1024) << "resident " << rest << " KiB at rest, " << now << " KiB after";
        // The page still answers after each case, so the cut-off affects only the flooding
        // connection.
        EXPECT_TRUE(pageAnswers());
    }

    // A head just inside the bound is still a request; one past it is answered 431 and read no further.
    auto withFiller = [&](std::size_t bytes) {
        // Adds numbered headers of about 4 KB until the head reaches bytes; it stops at the first
        // header that passes the size, so the head ends at most one header beyond it.
        std::string request = "GET /?token=" + program->Token() + " HTTP/1.1\r\n" + host;
        for (int i = 0; request.size() < bytes; ++i)
            request += "X-Filler-" + std::to_string(i) + ": " + std::string(4000, 'c') + "\r\n";
        return request + "\r\n";
    };
    // Sends the whole request, reads a single recv of up to 256 bytes, and returns its status
    // line; an empty string if connecting, sending or reading fails.
    auto answer = [&](const std::string& request) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string got;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[256];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            got.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        ::close(fd);
        return got.substr(0, got.find("\r\n"));
    };
    EXPECT_EQ(answer(withFiller(60u << 10)), "HTTP/1.1 200 OK");
    EXPECT_EQ(answer(withFiller(64u << 10)), "HTTP/1.1 431 Request Header Fields Too Large");
    // Bodies go only to calls that carry the token, and only with their length.
    EXPECT_EQ(answer("POST /api/call HTTP/1.1\r\n" + host + "X-Glyphwick-Token: " + program->Token() +
                     "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
              "HTTP/1.1 411 Length Required");
    // The token here is in the query, not in the call header, so even a two-byte body is refused.
    EXPECT_EQ(answer("POST /?token=" + program->Token() + " HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}"),
              "HTTP/1.1 413 Payload Too Large");

    // SIGINT must lead to a clean exit with code 0.
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
}

// Requests sent back to back on one connection are each answered, in order: bytes read ahead for the
// next request are kept for it.
TEST(ServeLimits, RequestsSentTogetherOnOneConnectionAreAllAnswered) {
    TempAppRoot root;
    auto program = Program::Serve(root.Path());
    ASSERT_TRUE(program);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(program->Port()) + "\r\n";
    const std::string body = R"({"method":"GetScriptList","args":[]})";
    const std::string call = "POST /api/call HTTP/1.1\r\n" + host + "X-Glyphwick-Token: " + program->Token() +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body;
    // Connection: close makes the server end the connection after the third answer, so the receive
    // loop stops at end of stream instead of timing out.
    const std::string last = "GET /?token=" + program->Token() + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(program->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // All three requests go out in one send, so the server's first read takes in bytes that belong
    // to the requests after it.
    const std::string all = call + call + last;
    ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    // The 30-second receive timeout bounds the loop if the connection is never closed.
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answers;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answers.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::vector<std::string> statuses;
    // Collects every status line in order; three 200s mean each request was answered once.
    for (auto at = answers.find("HTTP/1.1 "); at != std::string::npos; at = answers.find("HTTP/1.1 ", at + 1))
        statuses.push_back(answers.substr(at, answers.find("\r\n", at) - at));
    EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}));
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
}

// A client that sends a head slowly is cut off when the head's time is up.
TEST(ServeLimits, ASlowHeadTimesOut) {
    TempAppRoot root;
    auto program = Program::Serve(root.Path());
    ASSERT_TRUE(program);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(program->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string answer;
    // One header line every second: each read is quick, the head as a whole is not.
    for (int i = 0; i < 40 && answer.empty(); ++i) {
        std::string line = i == 0 ? "GET / HTTP/1.1\r\n" : "X-Slow: " + std::to_string(i) + "\r\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) <= 0)
            break;
        timeval wait{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[256];
        // With the one-second receive timeout, a silent server makes recv fail, and the loop sends
        // the next line.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            answer.assign(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
    }
    ::close(fd);
    // The 408 has to arrive before the 40 lines are used up.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 408 Request Timeout");
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
}

}  // namespace
}  // namespace glyphwick::testing
