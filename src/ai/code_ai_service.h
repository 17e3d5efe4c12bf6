#pragma once
// The code AI service: generation, repair and optimisation over one provider router and the code AI
// prompt repository, both built once at start-up. Keeps no state between calls; thread-safe (calls
// from several background tasks may run at once).

#include "ai/generation/generation.h"
#include "ai/prompting/prompting.h"

namespace glyphwick::ai {

using generation::GenerationRequest;
using generation::GenerationResult;
using RepairRequest = prompting::PatchRequest;    // detail: the run error
using OptimizeRequest = prompting::PatchRequest;  // detail: the user's tweak request
using RepairResult = prompting::PatchResult;
using OptimizeResult = prompting::PatchResult;

inline constexpr prompting::PatchKind kRepair{"repair", "运行错误：", "AI 修复没有返回可用补丁"};
inline constexpr prompting::PatchKind kOptimize{"optimize", "用户微调要求：", "AI 优化没有返回可用补丁"};

class Service {
public:
    // Both must outlive the service.
    Service(provider::ChatClient& router, const prompts::PromptLoader& prompts);

    Result<GenerationResult> Generate(std::stop_token stop, const GenerationRequest& request) const;
    Result<RepairResult> Repair(std::stop_token stop, const RepairRequest& request) const;
    Result<OptimizeResult> Optimize(std::stop_token stop, const OptimizeRequest& request) const;

private:
    generation::GenerationService generation_;
    prompting::PatchService repair_;
    prompting::PatchService optimize_;
};

}  // namespace glyphwick::ai
