#pragma once
// The AI code workflow: one AI action on a scene's code (generate, repair or optimise) runs as a
// session in the background: build the code, apply it, save and run the scene, check that a figure
// window opens, and ask for a repair of its own result while attempts remain. One session at a time.
// Besides the events of its course, "ai:workflow_notice" tells the page something it should know
// while the session goes on (the selection's pictures were not sent).
//
// Thread-safe: Start, Stop and Shutdown may be called from any thread; the sessions run one at a time
// on the AI session engine's worker, and events are emitted outside any lock.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/prompting/prompting.h"
#include "ai/session/engine.h"
#include "ai/patch/patch.h"
#include "core/json.h"
#include "core/result.h"
#include "events/event_sink.h"
#include "runctl/run_controller.h"

namespace glyphwick::ai::workflow {

inline constexpr std::string_view kVisualize = "visualize";
inline constexpr std::string_view kRepair = "repair";
inline constexpr std::string_view kOptimize = "optimize";

inline constexpr std::string_view kMsgNoScene = "缺少场景名，无法启动 AI 工作流";
inline constexpr std::string_view kMsgBusy = "已有 AI 工作流正在运行，请先等待完成或手动停止";
// The answer to a start on a machine that cannot confine scene processes, before the teacher agreed.
inline constexpr std::string_view kMsgUnconfined =
    "AI 生成的代码将在未受保护的环境中运行……这台电脑无法隔离场景进程，请先确认后再让 AI 运行代码";
inline constexpr std::string_view kMsgNoSession = "AI 工作流会话不存在或已结束";
inline constexpr std::string_view kMsgClosed = "the AI workflow has shut down";
inline constexpr std::string_view kMsgInterrupted = "已中断 AI 检查";
inline constexpr std::string_view kMsgNoWindow = "Python 进程已结束，但没有弹出可视化窗口";
inline constexpr std::string_view kMsgRunError = "Python 进程异常退出";
inline constexpr int kDefaultAttempts = 8;

struct Request {
    std::string kind;
    std::string sceneName;
    std::string currentCode;
    std::string instruction;
    std::string errorText;
    std::vector<ai::prompting::SelectionItem> selection;
    std::int64_t maxAttempts = 0;
    ai::provider::Settings settings;
};

// {"sessionId", "state"}: the answer to StartAIWorkflow.
OrderedJson ToJson(const session::Session& session);

// How one check of the code ended.
struct ExecutionResult {
    std::string status;  // "ready", "finished", "failed" or "interrupted"
    std::string errorText;
    // false when the code never got its chance (runtime not ready, save refused, runner held by
    // another scene): no repair of the code can mend that.
    bool codeAtFault = true;
};

// kinds: "no_ready", "run_error", "interrupted", "ai_error", "patch_error".
struct NormalizedRunFailure {
    std::string kind;
    std::string errorText;
    bool repairable = false;
};

// The failure of a check, or nullopt when the window opened.
std::optional<NormalizedRunFailure> NormalizeOutcome(const ExecutionResult& outcome);

// Error kinds of a build failure.
inline constexpr std::string_view kBuildAI = "ai";
inline constexpr std::string_view kBuildPatch = "patch";
NormalizedRunFailure NormalizeBuildError(const Error& error);

struct BuildRequest {
    std::string kind;
    std::string sceneName;
    std::string currentCode;  // the code of this attempt
    std::string instruction;
    std::string errorText;
    std::vector<ai::prompting::SelectionItem> selection;
    ai::provider::Settings settings;
    int attempt = 0;  // 1-based
    std::optional<NormalizedRunFailure> lastFailure;
    // The code of this attempt already failed earlier in the session: the repair must hear that.
    bool codeFailedBefore = false;
};

struct BuildResult {
    std::string code;
    std::vector<ai::patch::ChangedLineRange> changedRanges;
    bool picturesLeftOut = false;  // the model could not read the selection's pictures: only its text went
};

// Builds the code of one attempt with the AI. A failure carries kind kBuildAI or kBuildPatch.
class Builder {
public:
    virtual ~Builder() = default;
    virtual Result<BuildResult> Build(std::stop_token stop, const BuildRequest& request) = 0;
};

// Saves, runs and checks code in a scene pinned when the session started.
class Executor {
public:
    virtual ~Executor() = default;
    virtual Result<runctl::ScenePin> Pin(std::string_view scene) = 0;
    // Whether the AI's code may run here now (kMsgUnconfined when it would run unconfined unagreed).
    virtual Status MayRun() { return {}; }
    // Waits for the outcome of this session's own run; a stop request stops that run only.
    virtual ExecutionResult Execute(std::stop_token stop, const runctl::ScenePin& pin, std::string_view code) = 0;
    // Writes code back into the pinned scene, without running it.
    virtual Status Restore(const runctl::ScenePin& pin, std::string_view code) = 0;
};

class CodeWorkflow {
public:
    // All three must outlive the workflow.
    CodeWorkflow(Builder& builder, Executor& executor, events::EventSink& events);
    // Shutdown.
    ~CodeWorkflow();
    CodeWorkflow(const CodeWorkflow&) = delete;
    CodeWorkflow& operator=(const CodeWorkflow&) = delete;

    Result<session::Session> Start(Request request);
    // Interrupts the named session: its AI call is aborted, or its own run stopped while it checks.
    Status Stop(std::string_view sessionId);
    // Interrupts the active session, waits for its end and refuses later starts.
    void Shutdown();

private:
    void run(session::Course& course, const Request& request, const Result<runctl::ScenePin>& pin, int maxAttempts);
    void setState(session::Course& course, session::State state, int attempt);
    void succeed(session::Course& course, int attempt);
    void fail(session::Course& course, int attempt, const NormalizedRunFailure& failure);
    void interrupt(session::Course& course, int attempt, std::string_view message);

    Builder& builder_;
    Executor& executor_;
    events::EventSink& events_;
    session::Engine engine_;  // last: its worker runs the sessions over the members above
};

}  // namespace glyphwick::ai::workflow
