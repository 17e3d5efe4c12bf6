#pragma once
// Optimisation: a patch that carries out the user's tweak request. Stateless over a shared chat client and
// prompt loader; thread-safe when they are.

#include <stop_token>
#include <string>

#include "ai/prompting/prompting.h"

namespace glyphwick::ai::optimize {

struct OptimizeRequest {
    std::string sceneName{};
    std::string currentCode{};
    std::string instruction{};  // the user's request, sent trimmed
    provider::Settings settings{};
};

struct OptimizeResult {
    std::string patch{};   // patch blocks, not yet checked against the code
    std::string source{};  // the provider mode of the request
};

inline constexpr std::string_view kMsgNoPatch = "AI 优化没有返回可用补丁";

class OptimizeService {
public:
    OptimizeService(provider::ChatClient& client, const prompts::PromptLoader& prompts);
    Result<OptimizeResult> Optimize(std::stop_token stop, const OptimizeRequest& request) const;

private:
    provider::ChatClient& client_;
    const prompts::PromptLoader& prompts_;
};

}  // namespace glyphwick::ai::optimize
