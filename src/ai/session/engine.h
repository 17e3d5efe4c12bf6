#pragma once
// One background AI session at a time, shared by the code workflow and the design-card sessions. A
// session is named by an id fixed before its task runs; the tasks run one after another on the
// engine's one worker, so the last event of a session is always out before the first of the next.
// A session's task reports its course through its Course: the state (one enum, one text table),
// and the moment after which a stop no longer applies.
//
// Thread-safe: Start, Stop and Shutdown may be called from any thread; one mutex guards the active
// session and the queue, and is never held while a task runs. Shutdown (also the destructor) stops the
// active session, runs what is queued to its end and joins the worker.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"

namespace glyphwick::ai::session {

enum class State { Working, Checking, Succeeded, Failed, Interrupted };
// The page's word for a state: "working", "checking", "succeeded", "failed", "interrupted".
std::string_view Text(State state);
bool IsFinal(State state);

struct Session {
    std::string id;  // "<prefix>-<n>"
    std::string sceneName;
    std::string kind;
    State state = State::Working;
    int attempt = 0;
};

// What the engine answers in its clients' own words.
struct Messages {
    std::string_view busy;       // Start while a session runs
    std::string_view noSession;  // Stop of a session that is not the active one
    std::string_view closed;     // Start after Shutdown
};

class Engine;

// A running session as its task sees it. Lives on the worker for the length of the task.
class Course {
public:
    const Session& Current() const { return session_; }
    std::stop_token StopToken() const { return stop_; }
    // Records the state and attempt. A final state frees the slot before the task reports it, so the
    // page may start the next session as soon as it hears of the end.
    void Enter(State state, int attempt);
    // The last moment a stop can prevent the outcome: an error (with message) if a stop came first,
    // else later stops are accepted but no longer stop anything.
    Status Commit(std::string_view interrupted);
    // A stop was asked for before any Commit.
    bool Stopped() const;

private:
    friend class Engine;
    Course(Engine& engine, Session session, std::stop_token stop)
        : engine_(engine), session_(std::move(session)), stop_(std::move(stop)) {}
    Engine& engine_;
    Session session_;
    std::stop_token stop_;
};

class Engine {
public:
    using Task = std::function<void(Course&)>;

    Engine(std::string idPrefix, Messages messages);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Takes the slot and queues the task; the session returned is what the task starts from. A
    // refused start still uses up a number, as ids are never reused.
    Result<Session> Start(std::string sceneName, std::string kind, Task task);
    // Asks the active session to stop (a no-op once it has committed).
    Status Stop(std::string_view id);
    // Stops the active session, runs the queue to its end and joins the worker. Later starts are
    // refused. Idempotent.
    void Shutdown();
    // Requested at Shutdown: for work of the engine's clients done outside any session.
    std::stop_token Lifetime() const { return lifetime_.get_token(); }

private:
    friend class Course;
    struct Active {
        Session session;
        std::stop_source stop;
        bool committed = false;
    };
    struct Queued {
        Session session;
        std::stop_token stop;
        Task task;
    };
    void work(std::stop_token);

    const std::string prefix_;
    const Messages messages_;
    std::stop_source lifetime_;

    std::mutex mu_;
    std::condition_variable wake_;
    std::uint64_t counter_ = 0;
    std::optional<Active> active_;
    std::deque<Queued> queue_;
    bool closed_ = false;
    std::jthread worker_;  // last: starts once the rest is built
};

}  // namespace glyphwick::ai::session
