/*
 * Runs at most one AI session at a time on a single worker thread. Start records the active
 * session and queues its task. The worker hands each task a Course, through which the task reports
 * its states and commits. Stop and Shutdown request a stop only before a commit. A final state, or
 * the task's return, frees the slot. One mutex guards the slot, queue, counter and closed flag.
 */
#include "ai/session/engine.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace glyphwick::ai::session {

namespace {

constexpr std::array<std::string_view, 5> kStateTexts{"working", "checking", "succeeded", "failed", "interrupted"};

}  // namespace

// The table is indexed by the state's value, so its order must follow State's; a value past its
// end throws.
std::string_view Text(State state) { return kStateTexts.at(static_cast<std::size_t>(state)); }

bool IsFinal(State state) { return state == State::Succeeded || state == State::Failed || state == State::Interrupted; }

// The course's own copy always changes. The shared slot changes only if it still holds this
// session, and a final state empties it so a new Start can succeed.
void Course::Enter(State state, int attempt) {
    session_.state = state;
    session_.attempt = attempt;
    std::lock_guard lock(engine_.mu_);
    auto& active = engine_.active_;
    if (!active || active->session.id != session_.id)
        return;
    active->session.state = state;
    active->session.attempt = attempt;
    if (IsFinal(state))
        active.reset();
}

Status Course::Commit(std::string_view interrupted) {
    std::lock_guard lock(engine_.mu_);
    auto& active = engine_.active_;
    // Commit fails when the session is no longer active or a stop has already been requested.
    // After it succeeds, Stop and Shutdown no longer request a stop.
    if (!active || active->session.id != session_.id || stop_.stop_requested())
        return Fail(std::string(interrupted));
    active->committed = true;
    return {};
}

bool Course::Stopped() const {
    if (!stop_.stop_requested())
        return false;
    std::lock_guard lock(engine_.mu_);
    const auto& active = engine_.active_;
    // A session that has ended or committed was not stopped by a request that came after.
    return !(active && active->session.id == session_.id && active->committed);
}

Engine::Engine(std::string idPrefix, Messages messages)
    : prefix_(std::move(idPrefix)), messages_(messages), worker_([this](std::stop_token stop) { work(stop); }) {}

Engine::~Engine() { Shutdown(); }

Result<Session> Engine::Start(std::string sceneName, std::string kind, Task task) {
    std::lock_guard lock(mu_);
    // The counter grows even when the start is refused, so ids stay unique but may skip numbers,
    // e.g. prefix-1 then prefix-3.
    const auto number = ++counter_;
    if (closed_)
        return Fail(std::string(messages_.closed));
    if (active_)
        return Fail(std::string(messages_.busy));
    Session session{.id = fmt::format("{}-{}", prefix_, number),
                    .sceneName = std::move(sceneName),
                    .kind = std::move(kind),
                    .state = State::Working,
                    .attempt = 0};
    // The slot is taken before the task runs, so a second Start fails with the busy message until
    // the slot is freed.
    active_ = Active{.session = session, .stop = {}, .committed = false};
    queue_.push_back({session, active_->stop.get_token(), std::move(task)});
    wake_.notify_one();
    return session;
}

Status Engine::Stop(std::string_view id) {
    std::lock_guard lock(mu_);
    if (!active_ || active_->session.id != id)
        return Fail(std::string(messages_.noSession));
    if (!active_->committed)
        active_->stop.request_stop();
    return {};
}

void Engine::Shutdown() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        if (active_ && !active_->committed)
            active_->stop.request_stop();
        wake_.notify_one();
    }
    lifetime_.request_stop();
    // Joining waits for the worker to finish any running or queued task and return; the destructor
    // relies on this.
    if (worker_.joinable())
        worker_.join();
}

void Engine::work(std::stop_token) {
    for (;;) {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        // The wait ends only on close or queued work, so an empty queue here means closed. A task
        // still queued runs even after close.
        if (queue_.empty())
            return;
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Course course(*this, std::move(next.session), std::move(next.stop));
        next.task(course);
        // A task that ended without a final state still frees the slot.
        lock.lock();
        // Only this session's slot is cleared, because Enter may already have reset it.
        if (active_ && active_->session.id == course.Current().id)
            active_.reset();
    }
}

}  // namespace glyphwick::ai::session
