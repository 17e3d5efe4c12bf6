#pragma once
// What a provider hands to the chat-completions client, and the one operation it calls.

#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"

namespace glyphwick::ai::openai {

struct Request {
    std::string baseURL;
    std::string apiKey;  // bearer key; empty sends no Authorization header
    std::string model;
    std::string mode;    // "free" or "custom": picks the table of friendly error messages
    bool requireAPIKey = false;
    std::string systemPrompt;
    std::string userPrompt;
    std::vector<std::string> images;  // data URLs, in order
};

// Sends one chat-completions request and returns the whole reply text. Implementations keep no state
// between calls and may be called from several threads at once; a stop ends the call at once.
class Completer {
public:
    virtual ~Completer() = default;
    virtual Result<std::string> Complete(std::stop_token stop, const Request& request) = 0;
};

}  // namespace glyphwick::ai::openai
