/*
 * Routes chat calls by provider mode to one of two completion clients. The free client builds a
 * request from a base URL looked up at call time and a fixed model, with no key. The custom client
 * passes the user's URL, key and model through. Neither changes the reply it gets back.
 */
#include "ai/provider/router.h"

#include <cstdlib>
#include <utility>

#include "core/text.h"

namespace glyphwick::ai::provider {

std::string BuiltInFreeBaseURL() {
    std::string_view origin = text::TrimSpace(GLYPHWICK_FREE_API_ORIGIN);
    // Trailing slashes are stripped so the suffix joins cleanly: an origin "O//" gives
    // "O/free/v1". A blank origin gives an empty URL.
    while (origin.ends_with('/'))
        origin.remove_suffix(1);
    if (origin.empty())
        return {};
    return std::string(origin) + "/free/v1";
}

std::string freeBaseURL() {
    if (const char* env = std::getenv("GLYPHWICK_FREE_API_BASE_URL")) {
        auto value = text::TrimSpace(env);
        // A variable that holds only white space falls back to the built-in endpoint.
        if (!value.empty())
            return std::string(value);
    }
    return BuiltInFreeBaseURL();
}

FreeClient::FreeClient(std::unique_ptr<openai::Completer> client, BaseURLSource baseURL)
    : client_(std::move(client)), baseURL_(std::move(baseURL)) {}

Result<std::string> FreeClient::Chat(std::stop_token stop, const ChatRequest& request) {
    // The source is asked on each call, so a changed environment variable applies from the next
    // request.
    auto baseURL = baseURL_();
    if (text::TrimSpace(baseURL).empty())
        return Fail(std::string(kFreeNotConfigured));
    // Only the prompts and images come from the request; the user's URL, key and model are
    // ignored.
    return client_->Complete(stop, openai::Request{
                                       .baseURL = std::move(baseURL),
                                       .apiKey = "",
                                       .model = std::string(kFreeModel),
                                       .mode = "free",
                                       .requireAPIKey = false,
                                       .systemPrompt = request.systemPrompt,
                                       .userPrompt = request.userPrompt,
                                       .images = request.images,
                                   });
}

CustomClient::CustomClient(std::unique_ptr<openai::Completer> client) : client_(std::move(client)) {}

Result<std::string> CustomClient::Chat(std::stop_token stop, const ChatRequest& request) {
    // The settings go through untrimmed. Unlike the free client, requireAPIKey is set.
    return client_->Complete(stop, openai::Request{
                                       .baseURL = request.settings.url,
                                       .apiKey = request.settings.key,
                                       .model = request.settings.model,
                                       .mode = "custom",
                                       .requireAPIKey = true,
                                       .systemPrompt = request.systemPrompt,
                                       .userPrompt = request.userPrompt,
                                       .images = request.images,
                                   });
}

Router::Router(FreeClient free, CustomClient custom) : free_(std::move(free)), custom_(std::move(custom)) {}

Result<std::string> Router::Chat(std::stop_token stop, const ChatRequest& request) {
    if (request.settings.mode == "free")
        return free_.Chat(std::move(stop), request);
    return custom_.Chat(std::move(stop), request);
}

}  // namespace glyphwick::ai::provider
