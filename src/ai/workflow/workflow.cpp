/*
 * Runs one AI code session from start to end on the session engine's worker. Start checks the
 * request, fixes the scene with a pin and queues a task. On each attempt the task builds code
 * through the Builder and reports it to the page. It then runs the code through the Executor
 * unless that exact code already failed, and decides on success, failure or another repair
 * attempt. Every state change goes to the Course first and then out as an event. An interruption
 * puts the start code back in the scene and on the page.
 */
#include "ai/workflow/workflow.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace glyphwick::ai::workflow {

namespace {

// No changed ranges are sent as null, not as an empty array.
OrderedJson rangesJson(const std::vector<ai::patch::ChangedLineRange>& ranges) {
    if (ranges.empty())
        return nullptr;
    OrderedJson out = OrderedJson::array();
    for (const auto& range : ranges)
        out.push_back(ai::patch::ToJson(range));
    return out;
}

// A code that failed in this session, and how.
struct FailedCode {
    std::string code;
    NormalizedRunFailure failure;
};

}  // namespace

OrderedJson ToJson(const session::Session& session) {
    return OrderedJson{{"sessionId", session.id}, {"state", session::Text(session.state)}};
}

std::optional<NormalizedRunFailure> NormalizeOutcome(const ExecutionResult& outcome) {
    // An empty error text is replaced by the fallback message for that status.
    auto text = [&](std::string_view fallback) {
        return outcome.errorText.empty() ? std::string(fallback) : outcome.errorText;
    };
    if (outcome.status == "ready")
        return std::nullopt;
    // The process ended without ever showing its window. That counts as the code's fault, so it is
    // repairable.
    if (outcome.status == "finished")
        return NormalizedRunFailure{"no_ready", text(kMsgNoWindow), true};
    if (outcome.status == "interrupted")
        return NormalizedRunFailure{"interrupted", text(kMsgInterrupted), false};
    // Every other status, "failed" included, is a run error whose repairability follows
    // codeAtFault.
    return NormalizedRunFailure{"run_error", text(kMsgRunError), outcome.codeAtFault};
}

NormalizedRunFailure NormalizeBuildError(const Error& error) {
    // A build failure is never repairable, so the loop stops at the first one.
    return NormalizedRunFailure{error.Kind() == kBuildPatch ? "patch_error" : "ai_error", error.Message(), false};
}

CodeWorkflow::CodeWorkflow(Builder& builder, Executor& executor, events::EventSink& events)
    : builder_(builder),
      executor_(executor),
      events_(events),
      engine_("aiwf", {.busy = kMsgBusy, .noSession = kMsgNoSession, .closed = kMsgClosed}) {}

CodeWorkflow::~CodeWorkflow() { Shutdown(); }

Result<session::Session> CodeWorkflow::Start(Request request) {
    if (request.sceneName.empty())
        return Fail(std::string(kMsgNoScene));
    // Zero or a negative count falls back to kDefaultAttempts (8).
    if (request.maxAttempts < 1)
        request.maxAttempts = kDefaultAttempts;
    // The run permission is checked before the pin and before the engine, so a refusal never uses
    // up a session.
    TRY(executor_.MayRun());
    // The count is capped at 1 << 20 (1048576) so the cast to int cannot overflow.
    const int maxAttempts = static_cast<int>(std::min<std::int64_t>(request.maxAttempts, 1 << 20));
    // The scene is fixed now: whatever the user does meanwhile, this session writes only into it.
    auto pin = executor_.Pin(request.sceneName);
    std::string scene = request.sceneName;
    std::string kind = request.kind;
    // A failed pin does not refuse the start. The task receives the failed result and reports it
    // as its first failure.
    return engine_.Start(std::move(scene), std::move(kind),
                         [this, request = std::move(request), pin = std::move(pin), maxAttempts](session::Course& course) {
                             events_.Emit("ai:workflow_started", ToJson(course.Current()));
                             run(course, request, pin, maxAttempts);
                         });
}

Status CodeWorkflow::Stop(std::string_view sessionId) {
    // The task sees the request: an AI call ends at once, a check stops this session's own run only.
    return engine_.Stop(sessionId);
}

void CodeWorkflow::Shutdown() { engine_.Shutdown(); }

void CodeWorkflow::run(session::Course& course, const Request& request, const Result<runctl::ScenePin>& pin,
                       int maxAttempts) {
    const auto stop = course.StopToken();
    const session::Session& current = course.Current();
    std::string code = request.currentCode;
    int attempt = 1;
    std::optional<NormalizedRunFailure> last;
    // Set when this attempt's code matched one that failed before, and passed to the next build so
    // the repair hears of it.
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
        // The page is sent the start code with null ranges, so it drops whatever this session had
        // shown.
        if (applied)
            events_.Emit("ai:workflow_code_applied",
                         OrderedJson{{"sessionId", current.id},
                                     {"sceneName", current.sceneName},
                                     {"code", request.currentCode},
                                     {"changedRanges", nullptr},
                                     {"attempt", attempt}});
        interrupt(course, attempt, message);
    };

    // A scene that could not be pinned ends the session at attempt 1 with a run_error that is not
    // repairable.
    if (!pin) {
        fail(course, attempt, {"run_error", pin.error().Message(), false});
        return;
    }
    while (attempt <= maxAttempts) {
        // Checked at the top of every attempt, so a stop that comes between steps still restores
        // the start code.
        if (stop.stop_requested())
            return interrupted(kMsgInterrupted);
        setState(course, session::State::Working, attempt);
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
        // On attempt 1 code is the request's code. After that it is the code the previous attempt
        // produced, so each repair works on the code just tried.
        auto built = builder_.Build(stop, build);
        if (!built) {
            // A build that fails after a stop counts as an interruption, not as an AI error.
            if (stop.stop_requested())
                return interrupted(kMsgInterrupted);
            return fail(course, attempt, NormalizeBuildError(built.error()));
        }
        if (built->picturesLeftOut)
            events_.Emit("ai:workflow_notice", OrderedJson{{"sessionId", current.id},
                                                           {"sceneName", current.sceneName},
                                                           {"attempt", attempt},
                                                           {"message", ai::prompting::kMsgPicturesLeftOut}});
        code = std::move(built->code);
        events_.Emit("ai:workflow_code_applied", OrderedJson{{"sessionId", current.id},
                                                             {"sceneName", current.sceneName},
                                                             {"code", code},
                                                             {"changedRanges", rangesJson(built->changedRanges)},
                                                             {"attempt", attempt}});
        applied = true;

        // A code that failed before fails again: it is not run, and the next repair hears so, which keeps
        // a repair loop from going round between the same broken versions.
        NormalizedRunFailure failure;
        // Codes are compared as whole strings. A match takes on the stored failure and skips the
        // run, so nothing is written and nothing executes for it.
        auto earlier = std::ranges::find(failedCodes, code, &FailedCode::code);
        failedBefore = earlier != failedCodes.end();
        if (failedBefore) {
            failure = earlier->failure;
        } else {
            setState(course, session::State::Checking, attempt);
            // Set before Execute, so an interruption during the check still restores the scene's
            // file.
            written = true;
            auto outcome = NormalizeOutcome(executor_.Execute(stop, *pin, code));
            // An empty outcome means the window opened and stayed up, so the session succeeds.
            if (!outcome)
                return succeed(course, attempt);
            failure = std::move(*outcome);
            if (failure.kind == "interrupted")
                return interrupted(failure.errorText);
            // Only repairable failures are stored, so a repeat found later always carries a
            // repairable failure.
            if (failure.repairable)
                failedCodes.push_back({code, failure});
        }
        // With maxAttempts 3, a repairable failure on attempt 3 ends the session as failed. On
        // attempt 2 it becomes last and attempt 3 repairs it.
        if (!failure.repairable || attempt >= maxAttempts)
            return fail(course, attempt, failure);
        last = std::move(failure);
        ++attempt;
    }
}

void CodeWorkflow::setState(session::Course& course, session::State state, int attempt) {
    // The Course is told first, so a final state frees the engine's slot before the page hears of
    // it.
    course.Enter(state, attempt);
    events_.Emit("ai:workflow_state_changed", OrderedJson{{"sessionId", course.Current().id},
                                                          {"state", session::Text(state)},
                                                          {"attempt", attempt}});
}

// The final state_changed event always goes out before the outcome event, here and in fail and
// interrupt.
void CodeWorkflow::succeed(session::Course& course, int attempt) {
    setState(course, session::State::Succeeded, attempt);
    const auto& current = course.Current();
    events_.Emit("ai:workflow_succeeded",
                 OrderedJson{{"sessionId", current.id}, {"sceneName", current.sceneName}, {"attempt", attempt}});
}

void CodeWorkflow::fail(session::Course& course, int attempt, const NormalizedRunFailure& failure) {
    setState(course, session::State::Failed, attempt);
    const auto& current = course.Current();
    events_.Emit("ai:workflow_failed", OrderedJson{{"sessionId", current.id},
                                                   {"sceneName", current.sceneName},
                                                   {"kind", failure.kind},
                                                   {"errorText", failure.errorText},
                                                   {"repairable", failure.repairable},
                                                   {"attempt", attempt}});
}

void CodeWorkflow::interrupt(session::Course& course, int attempt, std::string_view message) {
    setState(course, session::State::Interrupted, attempt);
    const auto& current = course.Current();
    events_.Emit("ai:workflow_interrupted", OrderedJson{{"sessionId", current.id},
                                                        {"sceneName", current.sceneName},
                                                        {"attempt", attempt},
                                                        {"message", message}});
}

}  // namespace glyphwick::ai::workflow
