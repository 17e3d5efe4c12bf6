#pragma once
// What a provider hands to the chat-completions client, and the one operation it offers.

#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"

namespace glyphwick::ai::openai {

struct Request {
    std::string baseURL;
    std::string apiKey;
    std::string model;
    std::string mode;  // "free" or "custom": picks the table of friendly error messages
    bool requireAPIKey = false;  // an empty key is refused, except to a loopback address (a local server needs none)
    std::string systemPrompt;
    std::string userPrompt;
    std::vector<std::string> images;  // data URLs, in order
};

class Completer {
public:
    virtual ~Completer() = default;
    // The whole reply text, trimmed and never empty. A stop ends the call at once with an error.
    virtual Result<std::string> Complete(std::stop_token stop, const Request& request) = 0;
};

}  // namespace glyphwick::ai::openai
