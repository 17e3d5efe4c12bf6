/*
 * Front end for the code requests sent over a shared chat client and prompt loader, and holds no
 * other state. Generate accepts only the visualise kind: it sends the custom prompt, a user prompt
 * built from the scene and selection, and the pictures found in the selection, then passes the
 * reply through StripFence. Repair and Optimize differ only in the PatchKind they pass to
 * askPatch, which chooses the prompt folder, the prompt heading and the message used when no patch
 * comes back.
 */
#include "ai/prompting/code_ai.h"

namespace glyphwick::ai::prompting {

CodeAI::CodeAI(provider::ChatClient& client, const prompts::PromptLoader& prompts)
    : client_(client), prompts_(prompts) {}

Result<GenerationResult> CodeAI::Generate(std::stop_token stop, const GenerationRequest& request) const {
    // Any other kind fails before a request is made.
    if (request.kind != kVisualizeKind)
        return Fail(std::string(kMsgKindRefused));
    auto reply = TRY(ChatWithPictures(client_, prompts_, std::move(stop), request.settings, prompts::kCustomPrompt,
                                      BuildUserPrompt(request.sceneName, request.selection),
                                      ExtractImageDataURLs(request.selection)));
    // picturesLeftOut is copied from the chat reply, so the caller learns whether some pictures
    // were not sent.
    return GenerationResult{StripFence(reply.text), request.settings.mode, reply.picturesLeftOut};
}

Result<PatchResult> CodeAI::Repair(std::stop_token stop, const PatchRequest& request) const {
    return askPatch(std::move(stop), kRepair, request);
}

Result<PatchResult> CodeAI::Optimize(std::stop_token stop, const PatchRequest& request) const {
    return askPatch(std::move(stop), kOptimize, request);
}

// The returned patch is not checked against the code here; the mode of the settings is reported
// with it.
Result<PatchResult> CodeAI::askPatch(std::stop_token stop, const PatchKind& kind, const PatchRequest& r) const {
    auto patch = TRY(RequestPatch(client_, prompts_, std::move(stop), r.settings, prompts::PromptName(kind.promptFolder),
                                  BuildPatchUserPrompt(r.sceneName, kind.heading, r.detail, r.currentCode),
                                  kind.emptyMessage));
    return PatchResult{std::move(patch), r.settings.mode};
}

}  // namespace glyphwick::ai::prompting
