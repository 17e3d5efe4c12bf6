#pragma once
// The design-card AI: turns a note selection into a card's title, plan and SVG preview, or rewrites an
// existing card on the user's instruction. Its own router and prompt repository, shared with nothing
// else. Keeps no state between calls; thread-safe (several background tasks may call at once).

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/prompting/prompting.h"
#include "ai/prompts/prompt_repository.h"
#include "ai/provider/chat_client.h"
#include "core/result.h"

namespace glyphwick::ai::cards {

using SelectionItem = glyphwick::ai::prompting::SelectionItem;
using ProviderSettings = glyphwick::ai::provider::Settings;

struct GenerateRequest {
    std::string sceneName{};
    std::vector<SelectionItem> selection{};
    ProviderSettings settings{};
};

struct OptimizeRequest {
    std::string sceneName{};
    std::string cardId{};
    std::string currentPlan{};  // as read from the card's files
    std::string currentSvg{};
    std::string instruction{};
    ProviderSettings settings{};
};

// What the AI made of a card; nothing is stored yet.
struct Draft {
    std::string title{};  // may be empty: the store then names the card by its ID
    std::string plan{};
    std::string svg{};
    std::string source{};  // the provider mode of the request
    bool picturesLeftOut = false;  // the model could not read the selection's pictures: only its text went
};

inline constexpr std::string_view kMsgEmptyReply = "AI 没有返回 design card 内容";
inline constexpr std::string_view kMsgEmptyPlan = "AI 返回的 design plan 为空";
inline constexpr std::string_view kMsgEmptySvg = "AI 返回的 design svg 为空";
inline constexpr std::string_view kMsgInvalidSvg = "AI 返回的 svg 格式无效";

// The user messages sent with each request.
std::string GenerateUserPrompt(const GenerateRequest& request);
std::string OptimizeUserPrompt(const OptimizeRequest& request);

// The three tagged sections of a reply, which may be wrapped in one fenced block.
Result<Draft> ParseReply(std::string_view reply);

class CardAI {
public:
    // Both must outlive the service.
    CardAI(glyphwick::ai::provider::ChatClient& router, const glyphwick::ai::prompts::PromptLoader& prompts);

    Result<Draft> Generate(std::stop_token stop, const GenerateRequest& request) const;
    Result<Draft> Optimize(std::stop_token stop, const OptimizeRequest& request) const;

private:
    glyphwick::ai::provider::ChatClient& router_;
    const glyphwick::ai::prompts::PromptLoader& prompts_;
};

}  // namespace glyphwick::ai::cards
