#pragma once
// The two providers and the router between them. Each provider owns its own chat-completions client;
// none keeps per-request state, so all are thread-safe and may serve several background tasks at once.

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ai/openai/request.h"
#include "ai/provider/chat_client.h"

namespace glyphwick::ai::provider {

inline constexpr std::string_view kFreeModel = "free-plan";
inline constexpr std::string_view kFreeNotConfigured = "免费 AI 服务尚未配置，请在“AI模型服务商”中改用自定义服务。";

// The free endpoint built into this program: the build's origin followed by /free/v1; empty when the
// build names none.
std::string BuiltInFreeBaseURL();
// GLYPHWICK_FREE_API_BASE_URL without surrounding white space when that is non-empty, else the
// built-in endpoint.
std::string freeBaseURL();

// The four provider fields copied unchanged from any record that has them (no trimming, no mode
// normalisation on this path).
template <typename R>
    requires requires(const R& r) {
        { r.mode } -> std::convertible_to<const std::string&>;
        { r.url } -> std::convertible_to<const std::string&>;
        { r.key } -> std::convertible_to<const std::string&>;
        { r.model } -> std::convertible_to<const std::string&>;
    }
Settings ToProviderSettings(const R& record) {
    return Settings{.mode = record.mode, .url = record.url, .key = record.key, .model = record.model};
}

// The hosted endpoint: fixed model and no credentials, whatever the user typed.
class FreeClient final : public ChatClient {
public:
    using BaseURLSource = std::function<std::string()>;
    explicit FreeClient(std::unique_ptr<openai::Completer> client, BaseURLSource baseURL = freeBaseURL);
    Result<std::string> Chat(std::stop_token stop, const ChatRequest& request) override;

private:
    std::unique_ptr<openai::Completer> client_;
    BaseURLSource baseURL_;
};

// The user's own OpenAI-compatible endpoint; the client refuses a missing URL, key or model.
class CustomClient final : public ChatClient {
public:
    explicit CustomClient(std::unique_ptr<openai::Completer> client);
    Result<std::string> Chat(std::stop_token stop, const ChatRequest& request) override;

private:
    std::unique_ptr<openai::Completer> client_;
};

// Mode "free" exactly (case-sensitive, untrimmed) goes to the free client, every other value to the
// custom one; the chosen client's answer is returned unchanged.
class Router final : public ChatClient {
public:
    Router(FreeClient free, CustomClient custom);
    Result<std::string> Chat(std::stop_token stop, const ChatRequest& request) override;

private:
    FreeClient free_;
    CustomClient custom_;
};

}  // namespace glyphwick::ai::provider
