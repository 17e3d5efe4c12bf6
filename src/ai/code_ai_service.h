#pragma once
// The code AI service: generation, repair and optimisation over one provider router and the code AI
// prompt repository, both built once at start-up. Keeps no state between calls; thread-safe (calls
// from several background tasks may run at once).

#include "ai/generation/generation.h"
#include "ai/optimize/optimize.h"
#include "ai/repair/repair.h"

namespace glyphwick::ai {

using generation::GenerationRequest;
using generation::GenerationResult;
using optimize::OptimizeRequest;
using optimize::OptimizeResult;
using repair::RepairRequest;
using repair::RepairResult;

class Service {
public:
    // Both must outlive the service.
    Service(provider::ChatClient& router, const prompts::PromptLoader& prompts);

    Result<GenerationResult> Generate(std::stop_token stop, const GenerationRequest& request) const;
    Result<RepairResult> Repair(std::stop_token stop, const RepairRequest& request) const;
    Result<OptimizeResult> Optimize(std::stop_token stop, const OptimizeRequest& request) const;

private:
    generation::GenerationService generation_;
    repair::RepairService repair_;
    optimize::OptimizeService optimize_;
};

}  // namespace glyphwick::ai
