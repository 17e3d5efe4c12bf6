#pragma once
// A chat client that records every request and answers from a script.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ai/prompts/prompt_repository.h"
#include "ai/provider/chat_client.h"

namespace glyphwick::ai::testing {

class FakeChat : public provider::ChatClient {
public:
    Result<std::string> Chat(std::stop_token stop, const provider::ChatRequest& request) override {
        requests.push_back(request);
        stopSeen.push_back(stop.stop_requested());
        if (replies.empty())
            return Fail("no scripted reply");
        auto reply = std::move(replies.front());
        replies.pop_front();
        return reply;
    }

    std::deque<Result<std::string>> replies;
    std::vector<provider::ChatRequest> requests;
    std::vector<bool> stopSeen;
};

// Prompts by exact name; others are missing (empty).
class FakePrompts : public prompts::PromptLoader {
public:
    std::string Load(std::string_view name) const override {
        auto it = texts.find(std::string(name));
        return it == texts.end() ? std::string() : it->second;
    }
    std::map<std::string, std::string> texts;
};

}  // namespace glyphwick::ai::testing
