#pragma once
// The real program started in serve (or window) mode inside a test's application root, and the
// HTTP side of the loopback contract.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/process/process.h"

namespace glyphwick::testing {

using namespace std::chrono_literals;

class Program {
public:
    // Starts build/.../glyphwick with args, working directory root, HOME and XDG folders inside root.
    // display empty: no DISPLAY at all.
    Program(const std::filesystem::path& root, std::vector<std::string> args, std::string display = "");
    ~Program();

    // Waits for the GLYPHWICK_URL line; false when the program ended first.
    bool WaitURL(std::chrono::milliseconds timeout = 60s);
    // Serve mode, retrying while another program on this machine holds the instance lock.
    static std::unique_ptr<Program> Serve(const std::filesystem::path& root, std::vector<std::string> extra = {},
                                          std::string display = "");

    int Port() const { return port_; }
    const std::string& Token() const { return token_; }
    pid_t Pid() const { return child_->Pid(); }
    std::string Stdout();
    std::string Stderr();
    // Exit code, or 128 + signal.
    int Wait();
    void Signal(int signum);

    // POST /api/call; the parsed answer ({"result": ...} or {"error": ...}).
    Json Call(const std::string& method, Json args = Json::array());
    Json Result(const std::string& method, Json args = Json::array());  // fails the test on an error
    std::string Error(const std::string& method, Json args = Json::array());

private:
    std::optional<process::Child> child_;
    std::thread drain_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_, err_;
    bool ended_ = false;
    std::optional<int> exit_;
    int port_ = 0;
    std::string token_;
};

// One GET /api/events stream read on a thread of its own.
class EventStream {
public:
    EventStream(int port, const std::string& token);
    ~EventStream();

    struct Event {
        std::string name;
        Json data;
    };
    // Waits until an event of this name has arrived (counting from the start); its record.
    std::optional<Json> WaitFor(const std::string& name, std::chrono::milliseconds timeout = 60s, int nth = 1);
    std::vector<Event> Events();
    std::vector<std::string> Names();
    bool Connected();

private:
    void feed(std::string_view chunk);
    std::mutex mu_;
    std::condition_variable cv_;
    std::string pending_;
    std::vector<Event> events_;
    bool connected_ = false;
    std::atomic<bool> stop_ = false;
    std::function<void()> stopper_;
    std::thread thread_;
};

// Sets the path the next dialog of a --test-hooks program answers with ("" cancels it).
void AnswerDialog(Program& program, const std::string& path);

// A runtime for the program: the build's shared unpacked runtime, linked into root as "runtime".
void LinkSharedRuntime(const std::filesystem::path& root);

}  // namespace glyphwick::testing
