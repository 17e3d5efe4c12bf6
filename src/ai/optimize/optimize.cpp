/*
 * Turns a tweak request into a patch. The user prompt holds the scene name, the instruction and
 * the current code; RequestPatch sends it with the "optimize" prompt. The result keeps the patch
 * unchecked, together with the provider mode it came from.
 */
#include "ai/optimize/optimize.h"

namespace glyphwick::ai::optimize {

OptimizeService::OptimizeService(provider::ChatClient& client, const prompts::PromptLoader& prompts)
    : client_(client), prompts_(prompts) {}

Result<OptimizeResult> OptimizeService::Optimize(std::stop_token stop, const OptimizeRequest& request) const {
    auto userPrompt = prompting::BuildPatchUserPrompt(request.sceneName, "用户微调要求：", request.instruction,
                                                      request.currentCode);
    auto patch = TRY(prompting::RequestPatch(client_, prompts_, std::move(stop), request.settings,
                                             prompts::PromptName("optimize"), std::move(userPrompt), kMsgNoPatch));
    // The mode is copied from the request settings, so the result reports which provider answered.
    return OptimizeResult{std::move(patch), request.settings.mode};
}

}  // namespace glyphwick::ai::optimize
