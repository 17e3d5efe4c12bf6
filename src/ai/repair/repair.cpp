/*
 * Asks for a repair patch. The run error and the full code go into the patch message, sent under
 * the repair folder's system prompt. The extracted patch comes back with the provider mode as its
 * source.
 */
#include "ai/repair/repair.h"

namespace glyphwick::ai::repair {

RepairService::RepairService(provider::ChatClient& client, const prompts::PromptLoader& prompts)
    : client_(client), prompts_(prompts) {}

Result<RepairResult> RepairService::Repair(std::stop_token stop, const RepairRequest& request) const {
    auto userPrompt = prompting::BuildPatchUserPrompt(request.sceneName, "运行错误：", request.errorText,
                                                      request.currentCode);
    auto patch = TRY(prompting::RequestPatch(client_, prompts_, std::move(stop), request.settings,
                                             prompts::PromptName("repair"), std::move(userPrompt), kMsgNoPatch));
    // A blank patch has already failed inside RequestPatch with kMsgNoPatch.
    return RepairResult{std::move(patch), request.settings.mode};
}

}  // namespace glyphwick::ai::repair
