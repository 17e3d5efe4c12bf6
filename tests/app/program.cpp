/*
 * Starts the real program as a child process inside a test's application root and drives it over
 * its loopback HTTP interface. The constructor spawns the child with an environment confined to
 * root and starts a drain thread that appends stdout and stderr under mu_ and wakes cv_. WaitURL,
 * Stdout, Stderr and Wait read that shared state. WaitURL must succeed before Call, Result or
 * Error are used, because it is what fills port_ and token_ from the first stdout line.
 * EventStream reads the server-sent event stream on its own thread and parses it into named events
 * that WaitFor scans.
 */
#include "app/program.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "runtimefixture/runtime_fixture.h"

namespace glyphwick::testing {

namespace {

// Builds the child's environment: the current one without DISPLAY, with HOME, the XDG folders,
// TMPDIR and MPLCONFIGDIR all pointed inside root, so config, cache and temporary files land in
// the test's root. The list goes through process::MergeEnv before it is returned.
std::vector<std::string> childEnv(const std::filesystem::path& root, const std::string& display) {
    std::vector<std::string> env;
    // Every DISPLAY entry is dropped first, so an empty display leaves the child with none at all,
    // and a given one replaces rather than joins the inherited value.
    for (auto& entry : process::CurrentEnv())
        if (!entry.starts_with("DISPLAY="))
            env.push_back(entry);
    // The folders are created before the spawn, so the child finds them already in place; the
    // tests later inspect .tmp and .xdg-config under root.
    for (const char* dir : {"home", ".xdg-config", ".cache", ".local/share", ".tmp", ".mpl"})
        std::filesystem::create_directories(root / dir);
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / ".xdg-config").string());
    env.push_back("XDG_CACHE_HOME=" + (root / ".cache").string());
    env.push_back("XDG_DATA_HOME=" + (root / ".local/share").string());
    env.push_back("TMPDIR=" + (root / ".tmp").string());
    env.push_back("MPLCONFIGDIR=" + (root / ".mpl").string());
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    return process::MergeEnv(env);
}

}  // namespace

Program::Program(const std::filesystem::path& root, std::vector<std::string> args, std::string display) {
    process::Options options = process::Command(GLYPHWICK_PROGRAM, std::move(args));
    options.workDir = root;
    options.env = childEnv(root, display);
    auto child = process::Child::Spawn(options);
    if (!child)
        throw std::runtime_error("cannot start the program: " + child.error().Message());
    child_.emplace(std::move(*child));
    // Runs until both pipes close, then reaps the child and records its exit. Every chunk appended
    // wakes WaitURL, which waits for a newline in out_.
    drain_ = std::thread([this] {
        // Returns a callback bound to one buffer; both buffers share mu_, so readers see whole
        // chunks.
        auto append = [this](std::string& to) {
            return [this, &to](std::string_view chunk) {
                std::lock_guard lock(mu_);
                to.append(chunk);
                cv_.notify_all();
            };
        };
        (void)child_->Drain(append(out_), append(err_));
        auto status = child_->Wait();
        std::lock_guard lock(mu_);
        // Examples: a plain exit with code 1 gives 1, death by SIGKILL (9) gives 137, and a failed
        // wait gives -1.
        exit_ = !status ? -1 : status->signal ? 128 + status->signal : status->code;
        ended_ = true;
        cv_.notify_all();
    });
}

Program::~Program() {
    {
        std::lock_guard lock(mu_);
        // Checked and killed under mu_, and the drain thread sets ended_ under the same lock, so a
        // child already reaped is never signalled. The negative pid sends SIGKILL to the whole
        // process group whose id is the child's pid.
        if (!ended_)
            ::kill(-child_->Pid(), SIGKILL);
    }
    // Joined outside the lock, because the drain thread takes mu_ to record the exit and would
    // otherwise block forever.
    if (drain_.joinable())
        drain_.join();
}

bool Program::WaitURL(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Also returns on timeout; then out_ may hold no newline, substr takes all of it, and the
    // prefix check decides.
    cv_.wait_for(lock, timeout, [&] { return ended_ || out_.find('\n') != std::string::npos; });
    auto line = out_.substr(0, out_.find('\n'));
    const std::string prefix = "GLYPHWICK_URL http://127.0.0.1:";
    if (!line.starts_with(prefix))
        return false;
    auto rest = line.substr(prefix.size());
    port_ = std::stoi(rest.substr(0, rest.find('/')));
    token_ = rest.substr(rest.find("?token=") + 7);
    return true;
}

std::unique_ptr<Program> Program::Serve(const std::filesystem::path& root, std::vector<std::string> extra,
                                        std::string display) {
    std::vector<std::string> args{"--serve"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Port 49152 is one per machine; another engineer's test may hold it for a moment.
    for (int attempt = 0; attempt < 60; ++attempt) {
        // Each attempt spawns a fresh child; 60 attempts with one-second sleeps give the lock
        // about a minute to come free.
        auto program = std::make_unique<Program>(root, args, display);
        if (program->WaitURL())
            return program;
        // Wait joins the drain thread, so Stderr is complete before it is searched.
        program->Wait();
        // Only the lock message is retried; any other failed start ends at once with the child's
        // stderr in the failure.
        if (program->Stderr().find("failed to acquire single-instance lock") == std::string::npos) {
            ADD_FAILURE() << "program did not start: " << program->Stderr();
            return nullptr;
        }
        std::this_thread::sleep_for(1s);
    }
    ADD_FAILURE() << "the instance lock stayed taken";
    return nullptr;
}

std::string Program::Stdout() {
    std::lock_guard lock(mu_);
    return out_;
}

std::string Program::Stderr() {
    std::lock_guard lock(mu_);
    return err_;
}

int Program::Wait() {
    if (drain_.joinable())
        drain_.join();
    // Safe to call again: once joined, the stored code is returned; -1 if none was recorded.
    return exit_.value_or(-1);
}

// Signals only the child's own pid, not its group as the destructor does, so the program's own
// shutdown path is what is tested.
void Program::Signal(int signum) { ::kill(child_->Pid(), signum); }

Json Program::Call(const std::string& method, Json args) {
    // A new client for each call, so calls from several threads at once share no connection; the
    // 300-second read timeout leaves room for slow methods.
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(300));
    auto res = client.Post("/api/call", {{"X-Glyphwick-Token", token_}},
                           Json{{"method", method}, {"args", std::move(args)}}.dump(), "application/json");
    // A transport failure is given the same {"error": ...} shape, so Result and Error report it
    // like a server error.
    if (!res)
        return Json{{"error", "transport: " + httplib::to_string(res.error())}};
    return Json::parse(res->body, nullptr, false);
}

Json Program::Result(const std::string& method, Json args) {
    auto answer = Call(method, std::move(args));
    // EXPECT rather than ASSERT: the test goes on, and a missing result comes back as a null Json.
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
}

std::string Program::Error(const std::string& method, Json args) {
    auto answer = Call(method, std::move(args));
    EXPECT_TRUE(answer.contains("error")) << method << ": " << answer.dump();
    return answer.value("error", std::string());
}

// The client is shared by the reader thread and stopper_. The response handler records whether the
// status was 200, and returning false aborts any other status; the content receiver stops the read
// once stop_ is set.
EventStream::EventStream(int port, const std::string& token) {
    auto client = std::make_shared<httplib::Client>("127.0.0.1", port);
    thread_ = std::thread([this, client, token] {
        client->Get(("/api/events?token=" + token).c_str(),
                    [this](const httplib::Response& res) {
                        std::lock_guard lock(mu_);
                        connected_ = res.status == 200;
                        cv_.notify_all();
                        return connected_;
                    },
                    [this](const char* data, std::size_t size) {
                        feed(std::string_view(data, size));
                        return !stop_.load();
                    });
    });
    // Waits up to ten seconds for the response headers; if none come, Connected reports false.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return connected_; });
    // stop() on the client interrupts the blocking read, so the destructor does not wait for a
    // next chunk.
    stopper_ = [client] { client->stop(); };
}

EventStream::~EventStream() {
    // Set before stopping, so a chunk already in flight also ends the read through the receiver's
    // return value.
    stop_ = true;
    if (stopper_)
        stopper_();
    thread_.join();
}

bool EventStream::Connected() {
    std::lock_guard lock(mu_);
    return connected_;
}

void EventStream::feed(std::string_view chunk) {
    std::lock_guard lock(mu_);
    pending_.append(chunk);
    // A frame ends at a blank line; an unfinished frame stays in pending_ for the next chunk.
    // Example: "event: a\ndata: {}\n\nevent: b" yields event a and keeps "event: b".
    for (auto end = pending_.find("\n\n"); end != std::string::npos; end = pending_.find("\n\n")) {
        std::string frame = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        Event event;
        std::size_t pos = 0;
        // Walks the frame line by line; a later data line replaces an earlier one, and the data is
        // parsed without throwing.
        while (pos <= frame.size()) {
            auto eol = frame.find('\n', pos);
            std::string line = frame.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            if (line.starts_with("event: "))
                event.name = line.substr(7);
            else if (line.starts_with("data: "))
                event.data = Json::parse(line.substr(6), nullptr, false);
            if (eol == std::string::npos)
                break;
            pos = eol + 1;
        }
        // Frames without an event line, such as comments or keep-alives, are dropped.
        if (!event.name.empty())
            events_.push_back(std::move(event));
    }
    cv_.notify_all();
}

std::optional<Json> EventStream::WaitFor(const std::string& name, std::chrono::milliseconds timeout, int nth) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    // The predicate rescans from the first event on every wake, so nth counts matches over the
    // whole stream: nth 2 returns at the second event of that name whenever it arrived.
    cv_.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (auto& e : events_)
            if (e.name == name && ++seen == nth) {
                found = e.data;
                return true;
            }
        return false;
    });
    // Empty when the timeout passed first.
    return found;
}

std::vector<EventStream::Event> EventStream::Events() {
    std::lock_guard lock(mu_);
    // A copy, so callers iterate without holding mu_.
    return events_;
}

std::vector<std::string> EventStream::Names() {
    std::vector<std::string> out;
    for (auto& e : Events())
        out.push_back(e.name);
    return out;
}

void LinkSharedRuntime(const std::filesystem::path& root) {
    // The runtime is linked, not copied; create_directory_symlink throws if root already has a
    // runtime entry.
    std::filesystem::create_directory_symlink(SharedRuntime(), root / "runtime");
}

void AnswerDialog(Program& program, const std::string& path) {
    httplib::Client client("127.0.0.1", program.Port());
    // This endpoint answers only in a program started with --test-hooks; without the hooks it is a
    // 404, as LoopbackContract checks.
    auto set = client.Post("/api/test/dialog", {{"X-Glyphwick-Token", program.Token()}}, Json{{"path", path}}.dump(),
                           "application/json");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200);
}

}  // namespace glyphwick::testing
