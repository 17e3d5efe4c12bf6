#pragma once
// The code AI: new plotting code from a note selection, and patches that repair or optimise a scene's
// code, over one chat client and the code prompts. Keeps no state between calls; thread-safe (calls
// from several background tasks may run at once).

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/prompting/prompting.h"

namespace glyphwick::ai::prompting {

struct GenerationRequest {
    std::string kind{};  // only "visualize" is served here
    std::string sceneName{};
    std::string currentCode{};  // not sent: the generated code is appended to it afterwards
    provider::Settings settings{};
    std::vector<SelectionItem> selection{};
};

struct GenerationResult {
    std::string code{};    // empty when the reply held no code
    std::string source{};  // the provider mode of the request
    bool picturesLeftOut = false;  // the model could not read the selection's pictures: only its text went
};

inline constexpr std::string_view kVisualizeKind = "visualize";
inline constexpr std::string_view kMsgKindRefused = "design card 已改为独立后端链路，请使用专用接口";

// A repair or optimisation request: the run error or the user's tweak request goes in detail.
struct PatchRequest {
    std::string sceneName{};
    std::string currentCode{};
    std::string detail{};  // sent trimmed
    provider::Settings settings{};
};

struct PatchResult {
    std::string patch;   // patch blocks, not yet checked against the code
    std::string source;  // the provider mode of the request
};

// Repair and optimisation differ only in their prompt, the heading of the user's part and the
// failure for a blank patch.
struct PatchKind {
    std::string_view promptFolder;
    std::string_view heading;
    std::string_view emptyMessage;
};
inline constexpr PatchKind kRepair{"repair", "运行错误：", "AI 修复没有返回可用补丁"};
inline constexpr PatchKind kOptimize{"optimize", "用户微调要求：", "AI 优化没有返回可用补丁"};

class CodeAI {
public:
    // Both must outlive the code AI.
    CodeAI(provider::ChatClient& client, const prompts::PromptLoader& prompts);

    Result<GenerationResult> Generate(std::stop_token stop, const GenerationRequest& request) const;
    Result<PatchResult> Repair(std::stop_token stop, const PatchRequest& request) const;
    Result<PatchResult> Optimize(std::stop_token stop, const PatchRequest& request) const;

private:
    Result<PatchResult> askPatch(std::stop_token stop, const PatchKind& kind, const PatchRequest& request) const;

    provider::ChatClient& client_;
    const prompts::PromptLoader& prompts_;
};

}  // namespace glyphwick::ai::prompting
