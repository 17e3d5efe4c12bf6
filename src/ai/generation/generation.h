#pragma once
// Generation: new plotting code from a selection of note text and images. Stateless over a shared
// chat client and prompt loader; thread-safe when they are.

#include <stop_token>
#include <string>
#include <vector>

#include "ai/prompting/prompting.h"

namespace glyphwick::ai::generation {

struct GenerationRequest {
    std::string kind{};  // only "visualize" is served here
    std::string sceneName{};
    std::string currentCode{};  // not sent: the generated code is appended to it afterwards
    provider::Settings settings{};
    std::vector<prompting::SelectionItem> selection{};
};

struct GenerationResult {
    std::string code{};    // empty when the reply held no code
    std::string source{};  // the provider mode of the request
    bool picturesLeftOut = false;  // the model could not read the selection's pictures: only its text went
};

inline constexpr std::string_view kVisualizeKind = "visualize";
inline constexpr std::string_view kMsgKindRefused = "design card 已改为独立后端链路，请使用专用接口";

class GenerationService {
public:
    GenerationService(provider::ChatClient& client, const prompts::PromptLoader& prompts);
    Result<GenerationResult> Generate(std::stop_token stop, const GenerationRequest& request) const;

private:
    provider::ChatClient& client_;
    const prompts::PromptLoader& prompts_;
};

}  // namespace glyphwick::ai::generation
