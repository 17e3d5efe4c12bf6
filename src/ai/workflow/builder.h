#pragma once
// The workflow's builder over the code AI service: the first attempt generates, repairs or optimises
// by the request's kind; every later attempt repairs the code just tried with the error it gave.
// Thread-safe (no state of its own; the AI service is stateless).

#include "ai/prompting/code_ai.h"
#include "ai/workflow/workflow.h"

namespace glyphwick::ai::workflow {

inline constexpr std::string_view kMsgInvalidAttempt = "invalid workflow attempt";
inline constexpr std::string_view kMsgNoSelection = "请先在笔记区选择文字或图片";
inline constexpr std::string_view kMsgRepairNoCode = "当前代码为空，无法进行 AI 修复";
inline constexpr std::string_view kMsgRepairNoError = "缺少运行错误信息，无法进行 AI 修复";
inline constexpr std::string_view kMsgOptimizeNoCode = "当前代码为空，无法进行 AI 优化";
inline constexpr std::string_view kMsgOptimizeNoInstruction = "请输入想让 AI 微调的内容";
// Added to a repair request whose code had already failed earlier in the same session.
inline constexpr std::string_view kMsgCodeFailedBefore = "注意：这份完整源代码与本次会话中之前一次失败的尝试完全相同，已经运行失败过，请换一种改法。";

// True for a scene's script that is still the new-scene template (of any scene name).
bool IsUntouchedTemplate(std::string_view code);

class CodeBuilder final : public Builder {
public:
    // ai must outlive the builder.
    explicit CodeBuilder(const prompting::CodeAI& ai);
    Result<BuildResult> Build(std::stop_token stop, const BuildRequest& request) override;

private:
    Result<BuildResult> repair(std::stop_token stop, const BuildRequest& request, std::string errorText);
    const prompting::CodeAI& ai_;
};

}  // namespace glyphwick::ai::workflow
