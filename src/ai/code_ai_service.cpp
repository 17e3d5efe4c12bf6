/*
 * Forwards each call to one of three services built over the same router and prompts. Repair and
 * optimisation are two instances of one patch service, told apart only by the kRepair or kOptimize
 * kind given at construction.
 */
#include "ai/code_ai_service.h"

namespace glyphwick::ai {

Service::Service(provider::ChatClient& router, const prompts::PromptLoader& prompts)
    : generation_(router, prompts), repair_(router, prompts, kRepair), optimize_(router, prompts, kOptimize) {}

Result<GenerationResult> Service::Generate(std::stop_token stop, const GenerationRequest& request) const {
    return generation_.Generate(std::move(stop), request);
}

Result<RepairResult> Service::Repair(std::stop_token stop, const RepairRequest& request) const {
    return repair_.Ask(std::move(stop), request);
}

Result<OptimizeResult> Service::Optimize(std::stop_token stop, const OptimizeRequest& request) const {
    return optimize_.Ask(std::move(stop), request);
}

}  // namespace glyphwick::ai
