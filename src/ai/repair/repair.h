#pragma once
// Repair: a patch that fixes the error of a failed run. Stateless over a shared chat client and
// prompt loader; thread-safe when they are.

#include <stop_token>
#include <string>

#include "ai/prompting/prompting.h"

namespace glyphwick::ai::repair {

struct RepairRequest {
    std::string sceneName{};
    std::string currentCode{};
    std::string errorText{};  // the run error, sent trimmed
    provider::Settings settings{};
};

struct RepairResult {
    std::string patch{};   // patch blocks, not yet checked against the code
    std::string source{};  // the provider mode of the request
};

inline constexpr std::string_view kMsgNoPatch = "AI 修复没有返回可用补丁";

class RepairService {
public:
    RepairService(provider::ChatClient& client, const prompts::PromptLoader& prompts);
    Result<RepairResult> Repair(std::stop_token stop, const RepairRequest& request) const;

private:
    provider::ChatClient& client_;
    const prompts::PromptLoader& prompts_;
};

}  // namespace glyphwick::ai::repair
