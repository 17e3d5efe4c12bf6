/*
 * Runs one AI build-and-check session at a time for a scene. Start validates the request, claims
 * the single active slot under mu_, pins the scene and hands the work to a worker thread that runs
 * run. Each attempt asks the Builder for code and emits it to the page. It then either reuses the
 * recorded failure of code seen before, or executes the code through the Executor; a repairable
 * failure feeds the next attempt until maxAttempts. Every end goes through succeed, fail or
 * interrupt, which free the slot in setState before the final event, and Stop and Shutdown reach
 * the worker only through the session's stop_source.
 */
#include "aiworkflow/workflow.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace glyphwick::aiworkflow {

namespace {

// Empty ranges become JSON null rather than an empty array, matching the null that an interruption
// sends when it restores the starting code.
OrderedJson rangesJson(const std::vector<aicode::patch::ChangedLineRange>& ranges) {
    if (ranges.empty())
        return nullptr;
    OrderedJson out = OrderedJson::array();
    for (const auto& range : ranges)
        out.push_back(aicode::patch::ToJson(range));
    return out;
}

// A code that failed in this session, and how.
struct FailedCode {
    std::string code;
    NormalizedRunFailure failure;
};

}  // namespace

OrderedJson ToJson(const Session& session) {
    return OrderedJson{{"sessionId", session.id}, {"state", session.state}};
}

// Any status other than the three named ones counts as a run error, repairable as codeAtFault
// says. "finished" is always repairable and "interrupted" never is. The outcome's own error text
// replaces the fallback message whenever it is non-empty.
std::optional<NormalizedRunFailure> NormalizeOutcome(const ExecutionResult& outcome) {
    auto text = [&](std::string_view fallback) {
        return outcome.errorText.empty() ? std::string(fallback) : outcome.errorText;
    };
    if (outcome.status == "ready")
        return std::nullopt;
    if (outcome.status == "finished")
        return NormalizedRunFailure{"no_ready", text(kMsgNoWindow), true};
    if (outcome.status == "interrupted")
        return NormalizedRunFailure{"interrupted", text(kMsgInterrupted), false};
    return NormalizedRunFailure{"run_error", text(kMsgRunError), outcome.codeAtFault};
}

// Build errors are never repairable, so run ends the session on the first one; the kind only
// separates patch failures from other AI failures.
NormalizedRunFailure NormalizeBuildError(const Error& error) {
    return NormalizedRunFailure{error.Kind() == kBuildPatch ? "patch_error" : "ai_error", error.Message(), false};
}

Service::Service(Builder& builder, Executor& executor, events::EventSink& events)
    : builder_(builder), executor_(executor), events_(events) {}

// Destruction goes through Shutdown, so the worker is stopped and joined before the builder,
// executor and event sink references can dangle.
Service::~Service() { Shutdown(); }

Result<Session> Service::Start(Request request) {
    if (request.sceneName.empty())
        return Fail(std::string(kMsgNoScene));
    // A non-positive count takes the default; a large one is capped at 1 << 20 (1,048,576) below,
    // so the narrowing to int cannot overflow.
    if (request.maxAttempts < 1)
        request.maxAttempts = kDefaultAttempts;
    // An executor that may not run refuses here, before a session number is drawn.
    TRY(executor_.MayRun());
    // The counter advances for refused starts too.
    const auto number = ++counter_;
    Session session{.id = fmt::format("aiwf-{}", number),
                    .sceneName = request.sceneName,
                    .kind = request.kind,
                    .attempts = 0,
                    .maxAttempts = static_cast<int>(std::min<std::int64_t>(request.maxAttempts, 1 << 20)),
                    .state = std::string(kWorking)};
    std::stop_source cancel;
    {
        // The shutdown check, the busy check and the claim of active_ share one lock, so two
        // concurrent starts cannot both become active.
        std::lock_guard lock(mu_);
        if (shutDown_)
            return Fail("the AI workflow has shut down");
        if (active_)
            return Fail(std::string(kMsgBusy));
        active_ = Active{session, cancel};
    }
    // The scene is fixed now: whatever the user does meanwhile, this session writes only into it.
    auto pin = executor_.Pin(request.sceneName);
    events_.Emit("ai:workflow_started", ToJson(session));
    std::lock_guard lock(mu_);
    // Each new worker takes over the previous thread and joins it first, so runs never overlap
    // even though a run frees the slot before its thread returns. Assigning under mu_ keeps
    // Shutdown from moving worker_ out at the same moment.
    worker_ = std::jthread([this, previous = std::move(worker_), token = cancel.get_token(), session,
                            request = std::move(request), pin = std::move(pin)]() mutable {
        if (previous.joinable())
            previous.join();
        // The pin travels as a Result; run reports a failed pin as the failure of attempt 1.
        run(token, session, request, pin);
    });
    return session;
}

Status Service::Stop(std::string_view sessionId) {
    std::lock_guard lock(mu_);
    // Only the active session's id is accepted; a session that has ended is gone from active_ and
    // gets kMsgNoSession.
    if (!active_ || active_->session.id != sessionId)
        return Fail(std::string(kMsgNoSession));
    // The task sees the request: an AI call ends at once, a check stops this session's own run only.
    active_->cancel.request_stop();
    return {};
}

// shutDown_ refuses later starts. The worker is joined only after unlocking, because the worker's
// own setState calls take mu_ and would otherwise wait forever.
void Service::Shutdown() {
    std::unique_lock lock(mu_);
    shutDown_ = true;
    if (active_)
        active_->cancel.request_stop();
    std::jthread worker = std::move(worker_);
    lock.unlock();
    if (worker.joinable())
        worker.join();
}

void Service::run(std::stop_token stop, Session session, const Request& request,
                  const Result<runctl::ScenePin>& pin) {
    // The text each attempt builds from: first the starting code, then the code the previous
    // attempt produced.
    std::string code = request.currentCode;
    int attempt = 1;
    std::optional<NormalizedRunFailure> last;
    // Tells the next build that the code just produced had already failed, so it was not run
    // again.
    bool failedBefore = false;
    bool applied = false;  // the page holds code of this session
    bool written = false;  // the scene's file may hold code of this session
    std::vector<FailedCode> failedCodes;
    // The code a repair starts from has failed already, with the error it comes with.
    if (request.kind == kRepair && !request.errorText.empty())
        failedCodes.push_back({request.currentCode, {"run_error", request.errorText, true}});

    auto interrupted = [&](std::string_view message) {
        // Interrupting discards the attempts: the scene and the editor get the code of the start back.
        if (written)
            (void)executor_.Restore(*pin, request.currentCode);
        if (applied)
            events_.Emit("ai:workflow_code_applied",
                         OrderedJson{{"sessionId", session.id},
                                     {"sceneName", session.sceneName},
                                     {"code", request.currentCode},
                                     {"changedRanges", nullptr},
                                     {"attempt", attempt}});
        interrupt(session, attempt, message);
    };

    // Without a pinned scene nothing is built or run; the session fails at attempt 1 with a
    // non-repairable run error.
    if (!pin) {
        fail(session, attempt, {"run_error", pin.error().Message(), false});
        return;
    }
    // With maxAttempts 3, repairable failures at attempts 1 and 2 continue, and attempt 3 ends
    // through the attempt >= maxAttempts check below, so this condition is only a backstop.
    while (attempt <= session.maxAttempts) {
        if (stop.stop_requested())
            return interrupted(kMsgInterrupted);
        setState(session, kWorking, attempt);
        BuildRequest build{.kind = request.kind,
                           .sceneName = request.sceneName,
                           .currentCode = code,
                           .instruction = request.instruction,
                           .errorText = request.errorText,
                           .selection = request.selection,
                           .settings = request.settings,
                           .attempt = attempt,
                           .lastFailure = last,
                           .codeFailedBefore = failedBefore};
        // The stop token lets the builder end an AI call early; a build failure seen while stop is
        // requested is reported as an interruption, not a build error.
        auto built = builder_.Build(stop, build);
        if (!built) {
            if (stop.stop_requested())
                return interrupted(kMsgInterrupted);
            return fail(session, attempt, NormalizeBuildError(built.error()));
        }
        if (built->picturesLeftOut)
            events_.Emit("ai:workflow_notice", OrderedJson{{"sessionId", session.id},
                                                           {"sceneName", session.sceneName},
                                                           {"attempt", attempt},
                                                           {"message", ai::prompting::kMsgPicturesLeftOut}});
        // The built code replaces code before it is emitted, so the page shows it whether or not
        // it later passes.
        code = std::move(built->code);
        events_.Emit("ai:workflow_code_applied", OrderedJson{{"sessionId", session.id},
                                                             {"sceneName", session.sceneName},
                                                             {"code", code},
                                                             {"changedRanges", rangesJson(built->changedRanges)},
                                                             {"attempt", attempt}});
        applied = true;

        // A code that failed before fails again: it is not run, and the next repair hears so, which keeps
        // a repair loop from going round between the same broken versions.
        NormalizedRunFailure failure;
        // Matching is exact text equality against the codes that failed repairably in this
        // session, including a repair's starting code.
        auto earlier = std::ranges::find(failedCodes, code, &FailedCode::code);
        failedBefore = earlier != failedCodes.end();
        if (failedBefore) {
            failure = earlier->failure;
        } else {
            setState(session, kChecking, attempt);
            // Set before Execute because the run may write the scene file even when it then fails
            // or is interrupted; interrupted relies on it to restore the starting code.
            written = true;
            auto outcome = NormalizeOutcome(executor_.Execute(stop, *pin, code));
            if (!outcome)
                return succeed(session, attempt);
            failure = std::move(*outcome);
            if (failure.kind == "interrupted")
                return interrupted(failure.errorText);
            // Only repairable failures are remembered; a non-repairable one ends the session at
            // the next check anyway.
            if (failure.repairable)
                failedCodes.push_back({code, failure});
        }
        if (!failure.repairable || attempt >= session.maxAttempts)
            return fail(session, attempt, failure);
        // last and failedBefore are read by the next iteration's BuildRequest.
        last = std::move(failure);
        ++attempt;
    }
}

// Updates the shared session copy only while this session is still the active one, and emits the
// state event in every case, outside the lock.
void Service::setState(const Session& session, std::string_view state, int attempt, bool final) {
    {
        std::lock_guard lock(mu_);
        if (active_ && active_->session.id == session.id) {
            active_->session.state = state;
            active_->session.attempts = attempt;
            // The slot is free before the page hears of the end, so it can start the next session
            // as soon as it does.
            if (final)
                active_.reset();
        }
    }
    events_.Emit("ai:workflow_state_changed",
                 OrderedJson{{"sessionId", session.id}, {"state", state}, {"attempt", attempt}});
}

void Service::succeed(const Session& session, int attempt) {
    // final frees the slot before the succeeded event, so a page reacting to it can start the next
    // session at once.
    setState(session, kSucceeded, attempt, true);
    events_.Emit("ai:workflow_succeeded",
                 OrderedJson{{"sessionId", session.id}, {"sceneName", session.sceneName}, {"attempt", attempt}});
}

void Service::fail(const Session& session, int attempt, const NormalizedRunFailure& failure) {
    setState(session, kFailed, attempt, true);
    events_.Emit("ai:workflow_failed", OrderedJson{{"sessionId", session.id},
                                                   {"sceneName", session.sceneName},
                                                   {"kind", failure.kind},
                                                   {"errorText", failure.errorText},
                                                   {"repairable", failure.repairable},
                                                   {"attempt", attempt}});
}

void Service::interrupt(const Session& session, int attempt, std::string_view message) {
    setState(session, kInterrupted, attempt, true);
    events_.Emit("ai:workflow_interrupted", OrderedJson{{"sessionId", session.id},
                                                        {"sceneName", session.sceneName},
                                                        {"attempt", attempt},
                                                        {"message", message}});
}

}  // namespace glyphwick::aiworkflow
