#pragma once
// The one operation every AI feature ends in: a chat-completions call routed by provider mode.
// Implementations hold no per-request state and are called from several background tasks at once.

#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"

namespace glyphwick::ai::provider {

// The provider choice as the page sends it with every AI request; "free" routes to the free endpoint.
struct Settings {
    std::string mode;
    std::string url;
    std::string key;
    std::string model;
};

struct ChatRequest {
    Settings settings;
    std::string systemPrompt;
    std::string userPrompt;
    std::vector<std::string> images;  // data URLs, in order
};

class ChatClient {
public:
    virtual ~ChatClient() = default;
    // The whole reply text. A stop request ends the call at once with an error.
    virtual Result<std::string> Chat(std::stop_token stop, const ChatRequest& request) = 0;
};

}  // namespace glyphwick::ai::provider
