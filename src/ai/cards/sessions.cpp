/*
 * Runs card builds as background sessions on a session engine and turns each outcome into
 * "designcard:*" events. Start checks the scene name and the kind before the engine sees the
 * request, so those failures return with no session and no event. The engine's task emits
 * "designcard:started" and calls run, which builds with the course's stop token and uses
 * Course::Commit as the commit step, enters the final state, and hands the result to finish.
 * finish emits one of interrupted, failed or succeeded, with a notice first when pictures were
 * left out. Build runs in the caller's thread and is tied only to the engine's lifetime token.
 */
#include "ai/cards/sessions.h"

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::ai::cards {

OrderedJson ToJson(const session::Session& session) {
    OrderedJson out;
    out["sessionId"] = session.id;
    out["sceneName"] = session.sceneName;
    out["kind"] = session.kind;
    out["state"] = session::Text(session.state);
    return out;
}

CardSessions::CardSessions(const CardBuilder& builder, events::EventSink& events)
    : builder_(builder),
      events_(events),
      engine_("dcs", {.busy = kMsgBusy, .noSession = kMsgNoSession, .closed = kMsgClosing}) {}

// Shutdown stops any active session and waits for it, so the task has ended before the builder and
// event sink it uses can go away.
CardSessions::~CardSessions() { Shutdown(); }

Result<session::Session> CardSessions::Start(Request request) {
    // A name of only spaces is refused; any other name is passed on untrimmed.
    if (text::TrimSpace(request.sceneName).empty())
        return Fail(std::string(kMsgNoScene));
    if (request.kind != kGenerate && request.kind != kOptimize)
        return Fail(UnknownKind(request.kind));
    // Copies are taken first because the request is moved into the task in the same call, and the
    // order in which call arguments are evaluated is unspecified.
    std::string scene = request.sceneName;
    std::string kind = request.kind;
    return engine_.Start(std::move(scene), std::move(kind), [this, request = std::move(request)](session::Course& course) {
        // The started event goes out on the worker, before the build begins.
        const auto& current = course.Current();
        OrderedJson started;
        started["sessionId"] = current.id;
        started["sceneName"] = current.sceneName;
        started["kind"] = current.kind;
        events_.Emit("designcard:started", started);
        run(course, request);
    });
}

Status CardSessions::Stop(std::string_view id) { return engine_.Stop(id); }

Result<Built> CardSessions::Build(const Request& request) {
    auto stop = engine_.Lifetime();
    // The commit step checks only the lifetime token, so Stop, which targets sessions, cannot
    // interrupt this build; only Shutdown can.
    return builder_.Build(stop, request, [stop]() -> Status {
        if (stop.stop_requested())
            return Fail(std::string(kMsgInterrupted));
        return {};
    });
}

void CardSessions::Shutdown() { engine_.Shutdown(); }

void CardSessions::run(session::Course& course, const Request& request) {
    // The card is written only after Commit: the last moment a stop can prevent it.
    auto built = builder_.Build(course.StopToken(), request, [&course] { return course.Commit(kMsgInterrupted); });
    // Once writing has begun the outcome is the build's own, whatever stop came later.
    const bool stopped = course.Stopped();
    // A stop makes the session Interrupted whatever the build returned; otherwise the result picks
    // Succeeded or Failed.
    course.Enter(stopped ? session::State::Interrupted : built ? session::State::Succeeded : session::State::Failed, 0);
    finish(course.Current(), std::move(built), stopped);
}

void CardSessions::finish(const session::Session& session, Result<Built> built, bool stopped) {
    OrderedJson payload;
    payload["sessionId"] = session.id;
    payload["sceneName"] = session.sceneName;
    // When stopped, the build's result is not reported, error or card.
    if (stopped) {
        payload["message"] = kMsgInterrupted;
        events_.Emit("designcard:interrupted", payload);
    } else if (!built) {
        payload["errorText"] = built.error().Message();
        events_.Emit("designcard:failed", payload);
    } else {
        // The notice carries its own payload and is emitted before the succeeded event.
        if (built->picturesLeftOut)
            events_.Emit("designcard:notice", OrderedJson{{"sessionId", session.id},
                                                          {"sceneName", session.sceneName},
                                                          {"message", prompting::kMsgPicturesLeftOut}});
        payload["card"] = ToJson(built->card);
        payload["source"] = built->source;
        events_.Emit("designcard:succeeded", payload);
    }
}

}  // namespace glyphwick::ai::cards
