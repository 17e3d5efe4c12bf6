/*
 * Runs and supervises the warm Python process and forks runs from it over a Unix seqpacket socket.
 * A background thread waits for a target, runs one life of the process at a time and restarts it,
 * giving up after repeated quick deaths. Start and Stop change the target and end the current life
 * through lifeStop_ and generation_. Each life spawns the interpreter with its end of a
 * socketpair, waits for a JSON ready message, publishes the socket and pid under mu_, and drains
 * standard error until the child ends. Fork, under forkMu_, sends one JSON request with the run's
 * pipe write ends and takes back a pidfd, which it adopts as a process::Child.
 */
#include "runner/warm_interpreter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/json.h"
#include "core/text.h"
#include "runner/runner.h"

namespace glyphwick::runner {

namespace stdfs = std::filesystem;

namespace {

// Importing numpy, matplotlib and PyQt5 from a cold disk cache takes seconds on a slow machine.
constexpr std::chrono::seconds kReadyTimeout{120};
// A fork, its sandbox and its capability check take milliseconds; past this the interpreter is stuck.
constexpr std::chrono::seconds kForkTimeout{5};
// Longest single poll, so a stop request is noticed within about 100 ms even when the deadline is
// far off.
constexpr std::chrono::milliseconds kPollSlice{100};
// Size of the receive buffer for one message; a longer message is truncated and receive rejects
// it.
constexpr std::size_t kMaxMessage = 64 * 1024;

// Leaves fd at -1, so closing the same variable again does nothing, which closeAll and Message's
// destructor rely on.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool under(const stdfs::path& path, const stdfs::path& folder) {
    // A purely lexical test with no links resolved: '/w/a/s' against '/w' gives 'a/s' (true),
    // '/w2/s' gives '../w2/s' (false), and '/w' itself gives '.' (true).
    auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// Waits until fd is readable; false on a stop request or at the deadline.
bool readable(int fd, std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
    while (!stop.stop_requested()) {
        // Rounding up turns a sub-millisecond remainder into 1 ms, so the last slice is still
        // polled; the stop token is checked only between slices.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min(left, kPollSlice).count()));
        // A hang-up or error also makes poll return a positive count, so a closed peer counts as
        // readable and the following receive reports it.
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// One message of the interpreter and the descriptors it carried.
struct Message {
    Json body;
    // Owned: any descriptor not taken out by setting it to -1 is closed when the message goes.
    std::vector<int> fds;
    Message() = default;
    // The move empties the source's list and move assignment is deleted, so each descriptor has
    // exactly one owner.
    Message(Message&& other) noexcept : body(std::move(other.body)), fds(std::exchange(other.fds, {})) {}
    Message& operator=(Message&&) = delete;
    ~Message() {
        for (int& fd : fds)
            closeFd(fd);
    }
};

// Reads one seqpacket message carrying up to four descriptors; MSG_CMSG_CLOEXEC makes the received
// descriptors close-on-exec as they arrive.
Result<Message> receive(int socket) {
    std::string data(kMaxMessage, '\0');
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 4)> control{};
    iovec iov{data.data(), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t got;
    while ((got = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return Fail(Error::FromErrno("recvmsg", "warm interpreter", errno));
    Message out;
    // Descriptors are collected before the end-of-stream and truncation checks, so out's
    // destructor closes them on every error return below.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // Counts from the control message's length: two ints give (CMSG_LEN(8) - CMSG_LEN(0)) / 4
        // = 2.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            out.fds.push_back(fd);
        }
    }
    // Zero bytes on a seqpacket socket means the peer has closed its end.
    if (got == 0)
        return Fail("the warm interpreter has ended");
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
        return Fail("the warm interpreter's message was cut short");
    data.resize(static_cast<std::size_t>(got));
    // Parsed with exceptions off; malformed text, like any non-object value, fails the check
    // below.
    out.body = Json::parse(data, nullptr, false);
    if (!out.body.is_object())
        return Fail("the warm interpreter's message is not a JSON object");
    return out;
}

// The run's three pipes, and the descriptor passed on to the script when there is one.
Status sendRequest(int socket, const std::string& body, const std::vector<int>& fds) {
    // Room for four descriptors: the three pipes plus passFd.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 4)> control{};
    iovec iov{const_cast<char*>(body.data()), body.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    // The control length covers exactly the descriptors given, for example three or four ints.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    ssize_t sent;
    // MSG_NOSIGNAL turns a dead peer into an EPIPE error instead of a SIGPIPE, so the send fails
    // normally.
    while ((sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent < 0)
        return Fail(Error::FromErrno("sendmsg", "warm interpreter", errno));
    return {};
}

struct Pipe {
    int read = -1;
    int write = -1;
};

}  // namespace

// The supervising thread starts with the object and idles until Start sets a target.
WarmInterpreter::WarmInterpreter() : thread_([this](std::stop_token stop) { supervise(stop); }) {}

// lifeStop_ is stopped under mu_ to end a running life, then the thread's own token is stopped;
// the notify wakes a supervise that is waiting for a target or backing off.
WarmInterpreter::~WarmInterpreter() {
    {
        std::lock_guard lock(mu_);
        lifeStop_.request_stop();
    }
    thread_.request_stop();
    changed_.notify_all();
    thread_.join();
}

// An identical target, compared without its launch function, keeps the current process and any
// GaveUp state; a new target clears gaveUp_ and bumps generation_, so supervise treats the end of
// the old life as wanted rather than as a death.
void WarmInterpreter::Start(WarmTarget target) {
    std::lock_guard lock(mu_);
    if (target_ && target_->runtimeStamp == target.runtimeStamp && target_->scenesRoot == target.scenesRoot &&
        target_->runtimeDir == target.runtimeDir)
        return;
    target_ = std::move(target);
    gaveUp_ = false;
    ++generation_;
    lifeStop_.request_stop();
    changed_.notify_all();
}

void WarmInterpreter::Stop() {
    std::lock_guard lock(mu_);
    // With no target, supervise waits again once the current life ends.
    target_.reset();
    ++generation_;
    lifeStop_.request_stop();
    changed_.notify_all();
}

// Ready wins over GaveUp; a target with neither counts as Starting, and that includes the back-off
// between restarts.
WarmInterpreter::State WarmInterpreter::CurrentState() {
    std::lock_guard lock(mu_);
    if (ready_)
        return State::Ready;
    if (gaveUp_)
        return State::GaveUp;
    return target_ ? State::Starting : State::Off;
}

std::optional<pid_t> WarmInterpreter::ReadyPid() {
    std::lock_guard lock(mu_);
    if (!ready_)
        return std::nullopt;
    return pid_;
}

bool WarmInterpreter::WaitReady(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Returns false as soon as the interpreter gives up or the target is cleared, without waiting
    // out the timeout.
    return changed_.wait_for(lock, timeout, [&] { return ready_ || gaveUp_ || !target_; }) && ready_;
}

void WarmInterpreter::supervise(std::stop_token stop) {
    int quickDeaths = 0;
    while (!stop.stop_requested()) {
        WarmTarget target;
        unsigned generation = 0;
        {
            std::unique_lock lock(mu_);
            // Returns the predicate's value, so it is false only when a stop arrives while no
            // usable target stands.
            if (!changed_.wait(lock, stop, [&] { return target_ && !gaveUp_; }))
                return;
            // The target is copied so life runs without mu_; a fresh lifeStop_ replaces the one
            // that Start or Stop already triggered.
            target = *target_;
            generation = generation_;
            lifeStop_ = std::stop_source();
        }
        const auto started = std::chrono::steady_clock::now();
        const bool wasReady = life(stop, target);
        std::unique_lock lock(mu_);
        ready_ = false;
        pid_ = -1;
        changed_.notify_all();
        // A life ended by Start, Stop or destruction is not a failure, so the count starts over.
        if (generation != generation_ || stop.stop_requested()) {
            quickDeaths = 0;
            continue;
        }
        // Ended on its own: start again, unless it keeps dying (then runs start cold).
        const bool quick = std::chrono::steady_clock::now() - started < kQuickDeath;
        // With kQuickDeath at 20 s and kMaxQuickDeaths at 3, three lives in a row that each end
        // within 20 s or never become ready set gaveUp_; a life that became ready and lasted
        // longer resets the count to 0.
        quickDeaths = quick || !wasReady ? quickDeaths + 1 : 0;
        if (quickDeaths >= kMaxQuickDeaths) {
            std::fprintf(stderr, "glyphwick: the warm interpreter keeps ending; scenes start cold\n");
            gaveUp_ = true;
            changed_.notify_all();
        } else if (quick) {
            // After a quick death, waits a second before restarting; a new Start or Stop cuts the
            // wait short.
            changed_.wait_for(lock, stop, std::chrono::seconds(1), [&] { return generation != generation_; });
        }
    }
}

bool WarmInterpreter::life(std::stop_token stop, const WarmTarget& target) {
    std::stop_token lifeStop;
    {
        std::lock_guard lock(mu_);
        lifeStop = lifeStop_.get_token();
    }
    std::stop_source ended;
    // ended merges the thread's stop and this life's stop into one token, which every wait below
    // uses.
    std::stop_callback onStop(stop, [&] { ended.request_stop(); });
    std::stop_callback onLifeStop(lifeStop, [&] { ended.request_stop(); });

    int pair[2];
    // SOCK_SEQPACKET keeps each request and reply one whole message; close-on-exec keeps our end
    // out of other children, while their end goes to this child through passFd.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        std::fprintf(stderr, "glyphwick: warm interpreter: socketpair: %s\n", std::strerror(errno));
        return false;
    }
    int ours = pair[0], theirs = pair[1];
    // The launch runs here on this thread; if it fails, the life counts as one that never became
    // ready.
    auto launch = target.launch ? target.launch() : Result<process::Options>(Fail("nothing to start"));
    if (!launch) {
        closeFd(ours), closeFd(theirs);
        std::fprintf(stderr, "glyphwick: warm interpreter: %s\n", launch.error().Message().c_str());
        return false;
    }
    auto options = std::move(*launch);
    options.passFd = theirs;
    options.pipeStdout = false;
    auto child = process::Child::Spawn(options);
    // Our copy of the child's end is closed at once, so the socket shows end-of-stream when the
    // child exits.
    closeFd(theirs);
    if (!child) {
        closeFd(ours);
        std::fprintf(stderr, "glyphwick: warm interpreter: %s\n", child.error().Message().c_str());
        return false;
    }
    StreamTail errTail;
    auto report = [&](std::string_view why) {
        auto tail = errTail.Text();
        std::fprintf(stderr, "glyphwick: warm interpreter: %.*s%s%s\n", static_cast<int>(why.size()), why.data(),
                     tail.empty() ? "" : "\n", TailLines(text::TrimSpace(tail), 15).c_str());
    };

    bool ready = false;
    // The child's first message must carry ready=true; anything else is logged together with the
    // last lines of its standard error, drained for up to 2 s.
    if (readable(ours, ended.get_token(), std::chrono::steady_clock::now() + kReadyTimeout)) {
        auto hello = receive(ours);
        if (hello && hello->body.value("ready", false)) {
            ready = true;
        } else {
            (void)child->Drain({}, [&](std::string_view c) { errTail.Write(c); }, ended.get_token(),
                               std::chrono::steady_clock::now() + std::chrono::seconds(2));
            report(hello ? hello->body.value("error", std::string("did not start")) : hello.error().Message());
        }
    } else if (!ended.stop_requested()) {
        report("not ready in time");
    }
    // socket_ and pid_ are published only after the ready message, so Fork never writes to an
    // interpreter that is still importing.
    if (ready) {
        {
            std::lock_guard lock(mu_);
            ready_ = true;
            socket_ = ours;
            pid_ = child->Pid();
            changed_.notify_all();
        }
        // Until it ends or is stopped; its standard error is kept for the report of an early end.
        auto drained = child->Drain({}, [&](std::string_view c) { errTail.Write(c); }, ended.get_token());
        (void)drained;
    }
    if (ready && !ended.stop_requested())
        report("ended");
    {
        // A fork in progress finishes with the socket before it is closed.
        std::lock_guard forkLock(forkMu_);
        // Taken in Fork's order, forkMu_ before mu_, so the two paths cannot deadlock.
        std::lock_guard lock(mu_);
        ready_ = false;
        socket_ = -1;
    }
    // Closing our end first lets the child see end-of-stream; its process group is then killed and
    // the child reaped.
    closeFd(ours);
    (void)process::KillGroup(child->Pid());
    (void)child->Wait();
    return ready;
}

Result<process::Child> WarmInterpreter::Fork(const std::string& runtimeStamp, const WarmRun& run) {
    // Held for the whole exchange, so each request stays paired with its reply and life cannot
    // close the socket in the middle of a fork.
    std::unique_lock forkLock(forkMu_);
    int socket = -1;
    {
        std::lock_guard lock(mu_);
        if (!ready_ || !target_)
            return Fail("no warm interpreter is ready");
        if (target_->runtimeStamp != runtimeStamp)
            return Fail("the warm interpreter is for another runtime");
        // Both paths are normalised before the test, so '/w/./a' counts as under '/w'.
        if (!under(run.sceneDir.lexically_normal(), target_->scenesRoot.lexically_normal()))
            return Fail("the scene is not under the warm interpreter's scenes root");
        socket = socket_;
    }
    // Used for failures that leave the socket's state unknown; ending the life makes supervise
    // start a new interpreter, and since generation_ is unchanged this counts like the interpreter
    // ending on its own.
    auto broken = [&](glyphwick::Error error) -> Result<process::Child> {
        std::fprintf(stderr, "glyphwick: warm interpreter restarted: %s\n", error.Message().c_str());
        std::lock_guard lock(mu_);
        lifeStop_.request_stop();
        return Fail(std::move(error));
    };

    // Adopt takes the pipes in index order 0, 1, 2; the write ends go to the child and the read
    // ends stay here.
    std::array<Pipe, 3> pipes;
    auto closeAll = [&] {
        for (auto& p : pipes)
            closeFd(p.read), closeFd(p.write);
    };
    for (auto& p : pipes) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            closeAll();
            return Fail(Error::FromErrno("pipe", "", errno));
        }
        p = {fds[0], fds[1]};
    }
    OrderedJson request{{"scene", run.sceneDir.lexically_normal().string()},
                        {"wrapper", run.wrapper},
                        {"env", run.env},
                        {"argv", run.args}};
    std::vector<int> fds{pipes[0].write, pipes[1].write, pipes[2].write};
    if (run.passFd >= 0)
        fds.push_back(run.passFd);
    auto sent = sendRequest(socket, request.dump(), fds);
    // Our write ends are closed whether or not the send worked, because once sent the child holds
    // its own copies and a read then ends when the run closes them.
    for (auto& p : pipes)
        closeFd(p.write);
    if (!sent) {
        closeAll();
        return broken(sent.error());
    }
    // The empty stop token means only the 5 s deadline ends this wait.
    if (!readable(socket, {}, std::chrono::steady_clock::now() + kForkTimeout)) {
        closeAll();
        return broken(glyphwick::Error("the warm interpreter did not answer"));
    }
    auto reply = receive(socket);
    if (!reply) {
        closeAll();
        return broken(reply.error());
    }
    // An answer with an error, or without exactly one descriptor, is a refused run rather than a
    // broken interpreter: the caller starts cold and the interpreter stays up.
    if (reply->body.contains("error") || reply->fds.size() != 1) {
        closeAll();
        return Fail(fmt::format("the warm interpreter could not start the run: {}",
                                reply->body.value("error", std::string("no process"))));
    }
    // The pidfd is taken out of the reply, so Message's destructor does not close it.
    int pidfd = std::exchange(reply->fds[0], -1);
    auto pid = process::PidOfPidfd(pidfd);
    if (!pid) {
        ::close(pidfd);
        closeAll();
        return broken(pid.error());
    }
    // The read ends are handed over and set to -1, so nothing here closes them.
    return process::Child::Adopt(*pid, pidfd, std::exchange(pipes[0].read, -1), std::exchange(pipes[1].read, -1),
                                 std::exchange(pipes[2].read, -1));
}

}  // namespace glyphwick::runner
