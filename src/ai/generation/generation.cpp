/*
 * Serves only the visualize kind, and other kinds fail before any traffic. The custom prompt, a
 * user prompt built from scene name and selection, and the selection's image data URLs go through
 * the chat client, and the reply loses its code fence.
 */
#include "ai/generation/generation.h"

namespace glyphwick::ai::generation {

GenerationService::GenerationService(provider::ChatClient& client, const prompts::PromptLoader& prompts)
    : client_(client), prompts_(prompts) {}

Result<GenerationResult> GenerationService::Generate(std::stop_token stop, const GenerationRequest& request) const {
    if (request.kind != kVisualizeKind)
        return Fail(std::string(kMsgKindRefused));
    auto reply = TRY(prompting::ChatWithPictures(client_, prompts_, std::move(stop), request.settings,
                                                 prompts::kCustomPrompt,
                                                 prompting::BuildUserPrompt(request.sceneName, request.selection),
                                                 prompting::ExtractImageDataURLs(request.selection)));
    // currentCode is never read here; source copies the request's mode, not anything the reply
    // reports.
    return GenerationResult{prompting::StripFence(reply.text), request.settings.mode, reply.picturesLeftOut};
}

}  // namespace glyphwick::ai::generation
