#pragma once
// Listeners of a test's own on every way out a confined process might take (loopback TCP and UDP, a
// Unix socket file, an abstract Unix socket): whatever reaches one of them left its sandbox.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace glyphwick::testing {

struct Listeners {
    int tcp = -1, udp = -1, unixPath = -1, unixAbstract = -1;
    int tcpPort = 0, udpPort = 0;
    std::filesystem::path socketPath;
    std::string abstractName = "glyphwick-test-" + std::to_string(::getpid());

    // The Unix socket file is made in dir.
    explicit Listeners(const std::filesystem::path& dir) : socketPath(dir / "listener.sock") {
        tcp = inet(SOCK_STREAM, tcpPort);
        udp = inet(SOCK_DGRAM, udpPort);
        unixPath = local(socketPath.string(), false);
        unixAbstract = local(abstractName, true);
    }
    ~Listeners() {
        for (int fd : {tcp, udp, unixPath, unixAbstract})
            ::close(fd);
    }
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // The listeners that something reached (none may be).
    std::vector<std::string> Reached() const {
        std::vector<std::string> reached;
        for (auto [fd, name] : {std::pair{tcp, "tcp"}, {unixPath, "unix"}, {unixAbstract, "abstract"}}) {
            int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                reached.push_back(name);
                ::close(conn);
            }
        }
        char byte;
        if (::recv(udp, &byte, 1, 0) >= 0)
            reached.push_back("udp");
        return reached;
    }

private:
    static int inet(int type, int& port) {
        int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        if (type == SOCK_STREAM)
            ::listen(fd, 8);
        return fd;
    }
    static int local(std::string_view name, bool abstract) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::size_t skip = abstract ? 1 : 0;
        std::memcpy(addr.sun_path + skip, name.data(), std::min(name.size(), sizeof addr.sun_path - 1 - skip));
        auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + name.size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        ::listen(fd, 8);
        return fd;
    }
};

}  // namespace glyphwick::testing
