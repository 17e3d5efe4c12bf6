/*
 * Lets a second start pass file paths to the instance already running, over a loopback TCP
 * connection guarded by a random secret. NewHandoffSecret writes the secret as hex into an
 * owner-only file. HandOff reads it back, sends "open <secret>", one path per line and a blank
 * line, then reads a one-line "ok" or "error ..." answer. HandoffListener polls the lock's socket
 * on its own thread, serves one connection at a time, checks the secret and that every path is
 * absolute, then passes the list to its handler.
 */
#include "app/handoff.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "platform/atomicfile/atomic_file.h"

namespace glyphwick::app {

namespace stdfs = std::filesystem;

namespace {

// 32 random bytes become 64 hex characters, both in the file and in the request line.
constexpr std::size_t kSecretBytes = 32;
// readUntil stops once the buffer reaches this size, so a request can exceed it by less than one
// 4096-byte read.
constexpr std::size_t kMaxRequest = 64 * 1024;
constexpr std::string_view kRequestWord = "open ";

// Owns one descriptor and closes it on scope exit; copying is deleted so it is closed only once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// After the limit, a blocked recv or send returns an error, which readUntil and sendAll treat as
// the end; the client uses 10 seconds, the listener 2 seconds per connection.
void setTimeouts(int fd, std::chrono::seconds limit) {
    timeval tv{.tv_sec = static_cast<time_t>(limit.count()), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until `end` is seen, the peer closes, the limit is reached or the time-out passes.
std::string readUntil(int fd, std::string_view end) {
    std::string data;
    char buf[4096];
    // The whole buffer is searched each time, so a terminator split across two reads is still
    // found.
    while (data.size() < kMaxRequest && data.find(end) == std::string::npos) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

// Compares without stopping at the first difference, so the time taken says nothing of the secret.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Splits on '\n' without keeping it. "open s\n/x\n\n" yields "open s", "/x" and an empty entry,
// which serve reads as the end of the paths.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto eol = text.find('\n');
        out.emplace_back(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    }
    return out;
}

// Sends the answer, then waits for the caller to close first: the side that closes first keeps the
// connection's TIME_WAIT, and on the lock's port that would refuse the next start's bind for a minute.
void answer(int fd, std::string_view text) {
    if (!sendAll(fd, text))
        return;
    char buf[256];
    for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

}  // namespace

// A failed or short getrandom call fails the whole call; no partial secret is written.
Result<std::string> NewHandoffSecret(const stdfs::path& file) {
    unsigned char bytes[kSecretBytes];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return Fail(Error::FromErrno("getrandom", "hand-over secret", errno));
    std::string hex;
    for (unsigned char b : bytes)
        hex += fmt::format("{:02x}", b);
    std::error_code ec;
    stdfs::create_directories(file.parent_path(), ec);
    if (ec)
        return Fail(Error::FromCode("mkdir", file.parent_path().string(), ec));
    TRY(atomicfile::Write(file, hex + "\n", stdfs::perms::owner_read | stdfs::perms::owner_write));
    return hex;
}

Status HandOff(std::uint16_t port, const stdfs::path& secretFile, const std::vector<std::string>& paths) {
    auto secret = TRY(fs::ReadFile(secretFile));
    // Trimming drops the newline NewHandoffSecret wrote after the hex.
    secret = std::string(text::TrimSpace(secret));
    int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (raw < 0)
        return Fail(Error::FromErrno("socket", "127.0.0.1", errno));
    Fd fd(raw);
    setTimeouts(fd.get(), std::chrono::seconds(10));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Fail(Error::FromErrno("connect", fmt::format("127.0.0.1:{}", port), errno));
    std::string request = std::string(kRequestWord) + secret + "\n";
    for (const auto& path : paths)
        request += path + "\n";
    // The empty line ends the request, matching the "\n\n" the listener reads until.
    request += "\n";
    if (!sendAll(fd.get(), request))
        return Fail(Error::FromErrno("send", fmt::format("127.0.0.1:{}", port), errno));
    auto answer = readUntil(fd.get(), "\n");
    // Only the first line of the answer counts; anything other than "ok" or "error ..." reads as
    // no answer.
    answer = answer.substr(0, answer.find('\n'));
    if (answer == "ok")
        return {};
    if (answer.starts_with("error "))
        return Fail(answer.substr(6));
    return Fail("the running Glyphwick did not answer");
}

// The listener thread starts polling as soon as the object is constructed.
HandoffListener::HandoffListener(int socket, std::string secret, Handler handler)
    : socket_(socket),
      secret_(std::move(secret)),
      handler_(std::move(handler)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

HandoffListener::~HandoffListener() {
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

void HandoffListener::run(std::stop_token stop) {
    // A short poll keeps shutdown prompt without a second descriptor to wake the thread.
    while (!stop.stop_requested()) {
        pollfd pfd{.fd = socket_, .events = POLLIN, .revents = 0};
        int ready = ::poll(&pfd, 1, 200);
        if (ready < 0 && errno == EINTR)
            continue;
        // A socket error ends the thread for good; later hand-overs then go unanswered.
        if (ready < 0 || (pfd.revents & (POLLERR | POLLNVAL)))
            return;
        if (ready == 0)
            continue;
        // A failed accept is skipped and polling goes on.
        int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            serve(connection);
    }
}

void HandoffListener::serve(int connection) {
    Fd fd(connection);
    setTimeouts(fd.get(), std::chrono::seconds(2));
    auto request = readUntil(fd.get(), "\n\n");
    auto all = lines(request);
    // A wrong word and a wrong secret get the same fixed refusal.
    if (all.empty() || !all.front().starts_with(kRequestWord) ||
        !sameSecret(std::string_view(all.front()).substr(kRequestWord.size()), secret_)) {
        answer(fd.get(), "error the request was refused\n");
        return;
    }
    std::vector<std::string> paths;
    // Reading stops at the first empty line; one relative path refuses the whole request, and the
    // handler is not called.
    for (std::size_t i = 1; i < all.size() && !all[i].empty(); ++i) {
        if (!stdfs::path(all[i]).is_absolute()) {
            answer(fd.get(), fmt::format("error not an absolute path: {}\n", all[i]));
            return;
        }
        paths.push_back(all[i]);
    }
    // The handler runs on the listener thread before "ok" is sent.
    handler_(std::move(paths));
    answer(fd.get(), "ok\n");
}

// Each argument must end in .gwk or .gwkw, with case folded. A line break is refused because it
// would split the hand-over request. Relative paths are joined to workingDir and normalised, so
// "a/../b.gwk" in /w becomes "/w/b.gwk".
Result<std::vector<std::string>> OpenablePaths(const std::vector<std::string>& args, const stdfs::path& workingDir) {
    std::vector<std::string> out;
    for (const auto& arg : args) {
        if (!text::HasSuffixFold(arg, ".gwk") && !text::HasSuffixFold(arg, ".gwkw"))
            return Fail(fmt::format("cannot open {}: only .gwk scene packages and .gwkw workspace packages can be opened",
                                    text::Quote(arg)));
        if (arg.find('\n') != std::string::npos)
            return Fail(fmt::format("cannot open {}: the name holds a line break", text::Quote(arg)));
        auto path = stdfs::path(arg);
        out.push_back((path.is_absolute() ? path : workingDir / path).lexically_normal().string());
    }
    return out;
}

}  // namespace glyphwick::app
