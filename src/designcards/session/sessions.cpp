/*
 * Runs at most one design-card build at a time on a background thread and reports its course as
 * events. Start validates the request, claims the single active slot under mu_, emits the started
 * event, then launches run on a jthread. run passes beginWriting to the builder as its check,
 * clears the slot and hands the result to finish, which picks the closing event. Stop and Shutdown
 * request a stop only while the writing flag, set by beginWriting under the same mutex, is still
 * false.
 */
#include "designcards/session/sessions.h"

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::designcards::session {

OrderedJson ToJson(const Session& session) {
    OrderedJson out;
    out["sessionId"] = session.id;
    out["sceneName"] = session.sceneName;
    out["kind"] = session.kind;
    out["state"] = session.state;
    return out;
}

Service::Service(const Builder& builder, events::EventSink& events) : builder_(builder), events_(events) {}

Service::~Service() { Shutdown(); }

Result<Session> Service::Start(Request request) {
    if (text::TrimSpace(request.sceneName).empty())
        return Fail(std::string(kMsgNoScene));
    if (request.kind != kGenerate && request.kind != kOptimize)
        return Fail(UnknownKind(request.kind));
    // counter_ is atomic and is incremented before the checks below, so IDs stay unique but a
    // refused start still uses up a number.
    Session session{fmt::format("dcs-{}", ++counter_), request.sceneName, request.kind, std::string(kWorking)};

    std::stop_token stop;
    std::jthread previous;
    {
        std::lock_guard lock(mu_);
        if (closed_)
            return Fail(std::string(kMsgClosing));
        if (active_)
            return Fail(std::string(kMsgBusy));
        // The slot is claimed before anything is emitted, so a second Start is refused as busy at
        // once.
        active_.emplace(Active{session, {}, false});
        stop = active_->stop.get_token();
        // The previous task is taken out under the mutex and joined outside it, because its run
        // also takes mu_.
        previous = std::move(task_);
    }
    // A free slot means the previous task has cleared it and at most its last event is still to go
    // out; joining it keeps that event ahead of this start.
    if (previous.joinable())
        previous.join();

    OrderedJson started;
    started["sessionId"] = session.id;
    started["sceneName"] = session.sceneName;
    started["kind"] = session.kind;
    events_.Emit("designcard:started", started);

    bool launched = false;
    {
        std::lock_guard lock(mu_);
        // Shutdown may have run between the two locked sections. In that case no task starts, the
        // slot is freed and the session ends as interrupted, so the started event still gets a
        // closing event.
        if (!closed_) {
            // The task watches the session's own stop source, captured as stop, not the jthread's
            // stop token.
            task_ = std::jthread([this, session, request = std::move(request), stop] mutable {
                run(std::move(session), std::move(request), stop);
            });
            launched = true;
        } else {
            active_.reset();
        }
    }
    if (!launched)
        finish(session, Fail(std::string(kMsgInterrupted)), true);
    return session;
}

Status Service::Stop(std::string_view id) {
    std::lock_guard lock(mu_);
    if (!active_ || active_->session.id != id)
        return Fail(std::string(kMsgNoSession));
    // After writing has begun a stop is accepted but changes nothing, so the session ends with its
    // build's own outcome.
    if (!active_->writing) {
        active_->session.state = kInterrupted;
        active_->stop.request_stop();
    }
    return {};
}

Result<Built> Service::Build(const Request& request) {
    // Every synchronous build shares lifetime_, so the callback fails for all of them once
    // Shutdown requests a stop.
    auto stop = lifetime_.get_token();
    return builder_.Build(stop, request, [stop]() -> Status {
        if (stop.stop_requested())
            return Fail(std::string(kMsgInterrupted));
        return {};
    });
}

void Service::Shutdown() {
    std::jthread task;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        if (active_ && !active_->writing)
            active_->stop.request_stop();
        // The task is joined only after mu_ is released, because run and beginWriting take mu_ and
        // would otherwise deadlock.
        task = std::move(task_);
    }
    lifetime_.request_stop();
    if (task.joinable())
        task.join();
}

void Service::run(Session session, Request request, std::stop_token stop) {
    auto built = builder_.Build(stop, request, [this, &session] { return beginWriting(session.id); });
    bool stopped = false;
    {
        std::lock_guard lock(mu_);
        // Once writing has begun the outcome is the build's own, whatever stop came later.
        stopped = stop.stop_requested() && !(active_ && active_->session.id == session.id && active_->writing);
        // The slot is cleared only if it still holds this session.
        if (active_ && active_->session.id == session.id)
            active_.reset();
    }
    finish(std::move(session), std::move(built), stopped);
}

// The last moment a stop can prevent the card: checked and passed under the mutex that Stop takes.
Status Service::beginWriting(const std::string& id) {
    std::lock_guard lock(mu_);
    // Refuses if Stop or Shutdown has already requested a stop, so a stop can no longer be lost
    // between this check and the writing.
    if (!active_ || active_->session.id != id || active_->stop.stop_requested())
        return Fail(std::string(kMsgInterrupted));
    active_->writing = true;
    return {};
}

void Service::finish(Session session, Result<Built> built, bool stopped) {
    OrderedJson payload;
    payload["sessionId"] = session.id;
    payload["sceneName"] = session.sceneName;
    // A stop takes precedence over the build's result, including the interrupted failure that
    // beginWriting returns.
    if (stopped) {
        payload["message"] = kMsgInterrupted;
        events_.Emit("designcard:interrupted", payload);
    } else if (!built) {
        payload["errorText"] = built.error().Message();
        events_.Emit("designcard:failed", payload);
    } else {
        // The notice is emitted before the success event.
        if (built->picturesLeftOut)
            events_.Emit("designcard:notice", OrderedJson{{"sessionId", session.id},
                                                          {"sceneName", session.sceneName},
                                                          {"message", glyphwick::ai::prompting::kMsgPicturesLeftOut}});
        payload["card"] = ToJson(built->card);
        payload["source"] = built->source;
        events_.Emit("designcard:succeeded", payload);
    }
}

}  // namespace glyphwick::designcards::session
