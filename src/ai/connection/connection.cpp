/*
 * Tests a connection to an AI service and finds local model servers. Test settles a target from
 * the settings, where free mode takes its URL from the callback and a fixed model, and checks URL,
 * key and model. It then sends a one-word chat probe while a second thread asks for the model
 * list, and turns the result into an Outcome whose message explain writes for the user.
 * DetectLocal asks every local preset for its model list at once and keeps those that answered.
 * Both use clients with their own deadlines and one lifetime stop source, which Shutdown asks to
 * stop.
 */
#include "ai/connection/connection.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ai/openai/failure.h"
#include "ai/provider/router.h"
#include "core/redact.h"
#include "core/text.h"

namespace glyphwick::ai::connection {
namespace {

using Clock = std::chrono::steady_clock;
using openai::Failure;

// A reply is read only up to here: a test needs the first chunk, a model list is short.
constexpr std::size_t kReplyCap = 1 << 20;

// The two clients share the reply cap and differ only in their deadline: limits.test for tests and
// limits.local for detection.
openai::ClientOptions optionsWith(std::chrono::milliseconds deadline) {
    openai::ClientOptions options;
    options.deadline = deadline;
    options.replyCap = kReplyCap;
    options.errorChars = 200;
    return options;
}

// What a test sends to, with what.
struct Target {
    std::string mode;  // picks the client's table of status messages
    std::string url;
    std::string key;
    std::string model;
    bool local = false;
};

// Latency stays empty; a model list may still be attached for the user to choose from.
Outcome failed(std::string message, std::vector<std::string> models = {}) {
    return Outcome{.ok = false, .message = std::move(message), .models = std::move(models), .latencyMs = std::nullopt};
}

bool lists(const std::vector<std::string>& models, std::string_view model) {
    return std::ranges::find(models, model) != models.end();
}

// The words for a failed chat request; models is the service's list (possibly empty).
std::string explain(const Error& error, const Target& target, const std::vector<std::string>& models,
                    std::chrono::milliseconds limit) {
    // The status is read up front for the checks after the switch, which only a Status failure
    // reaches.
    long status = openai::StatusOf(error);
    switch (openai::FailureOf(error)) {
    case Failure::Resolve:
        return "找不到服务器：请检查 URL 中的网址是否写对，以及这台电脑能否上网。";
    case Failure::Connect:
        return target.local ? "连接被拒绝：这台电脑上的模型服务没有运行，或端口不对，请先启动它再测试。"
                            : "连接被拒绝：服务器没有在这个端口提供服务，请检查 URL 中的端口。";
    case Failure::TLS:
        return "加密连接（TLS）失败：请检查 URL 应以 https:// 还是 http:// 开头，或网络是否拦截了这个网站。";
    case Failure::Timeout:
        // The limit is rounded down to whole seconds: a 15000 ms limit reads as 15 and a 1500 ms
        // limit as 1.
        return fmt::format("{} 秒内没有回应：服务太忙或网络不通，请稍后再试。",
                           std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    case Failure::Cancelled:
        return "连接测试已取消。";
    case Failure::Transport:
        return fmt::format("无法连接 AI 服务：{}", error.Message());
    case Failure::Refused:
        return error.Message();
    case Failure::Reply:
        return fmt::format("服务的回答无法识别（{}）：这个地址可能不是 OpenAI 兼容的接口。", error.Message());
    case Failure::Status:
        // A Status failure falls through to the status checks below.
        break;
    }
    // A service that lists its models and not this one: the model is what is wrong, whatever status
    // it chose to say so (404, 400 and 422 are all seen).
    if ((status == 404 || status == 400 || status == 422) && !models.empty() && !lists(models, target.model))
        return fmt::format("服务上没有模型“{}”（{}）：请从 MODEL 的列表中选一个。", target.model, status);
    // A 404 reaches this switch only when the list is empty or does include the model.
    switch (status) {
    case 401:
        return "KEY 被拒绝（401）：请检查 KEY 是否填写完整、是否已过期，以及是否属于这家服务商。";
    case 403:
        return "请求被拒绝（403）：这个 KEY 无权使用该模型，或账户尚未开通、余额不足。";
    case 404:
        return "服务地址不对（404）：请检查 URL，OpenAI 兼容的地址通常以 /v1 结尾。";
    case 429:
        return "请求过多或额度已用完（429）：请稍后再试，或到服务商网站查看余额。";
    default:
        // Any other status shows its number together with the error's message.
        return fmt::format("服务返回了错误 {}：{}", status, error.Message());
    }
}

}  // namespace

OrderedJson ToJson(const Outcome& outcome) {
    OrderedJson out{{"ok", outcome.ok}, {"message", outcome.message}, {"models", outcome.models}};
    if (outcome.latencyMs)
        out["latencyMs"] = *outcome.latencyMs;
    return out;
}

OrderedJson ToJson(const LocalServer& server) { return OrderedJson{{"name", server.name}, {"url", server.url}}; }

Connections::Connections(const std::vector<presets::Preset>& presets, BaseURLSource freeBaseURL, Limits limits)
    : presets_(presets),
      freeBaseURL_(std::move(freeBaseURL)),
      limits_(limits),
      tests_(optionsWith(limits.test)),
      locals_(optionsWith(limits.local)) {}

Connections::~Connections() { Shutdown(); }

void Connections::Shutdown() { lifetime_.request_stop(); }

// The callback is asked on every call, so a URL that becomes set later is seen.
bool Connections::FreeAvailable() const { return !text::TrimSpace(freeBaseURL_()).empty(); }

Outcome Connections::Test(const provider::Settings& settings) {
    Target target;
    // Free mode ignores the URL, key and model in the settings and sends no key.
    if (settings.mode == "free") {
        target = {.mode = "free", .url = freeBaseURL_(), .key = "", .model = std::string(provider::kFreeModel)};
        if (text::TrimSpace(target.url).empty())
            return failed(std::string(provider::kFreeNotConfigured));
    } else {
        target = {.mode = "custom",
                  .url = std::string(text::TrimSpace(settings.url)),
                  .key = std::string(text::TrimSpace(settings.key)),
                  .model = std::string(text::TrimSpace(settings.model))};
    }
    // Loopback is decided before the checks, because it lets a local service go without a key and
    // changes explain's wording for a refused connection.
    target.local = openai::IsLoopbackURL(target.url);
    if (target.url.empty())
        return failed("请填写 URL：服务商给出的 OpenAI 兼容地址，通常以 /v1 结尾。");
    // A key is required only in custom mode and only for a non-loopback URL.
    if (target.mode != "free" && target.key.empty() && !target.local)
        return failed("请填写 KEY：这台电脑以外的服务需要 API KEY，可到服务商网站获取。");
    std::stop_token stop = lifetime_.get_token();
    // A string that comes back changed from HideSecret contains the key; this is the test used to
    // drop model names below.
    const auto hidden = [&](std::string text) { return text::HideSecret(std::move(text), target.key); };

    // The model list is asked beside the chat request, so the whole test stays within one limit.
    Result<std::vector<std::string>> listed = std::vector<std::string>{};
    // The lister starts only after the checks above, so their early returns never leave a thread
    // behind.
    std::jthread lister([&] { listed = tests_.ListModels(stop, target.url, target.key); });
    // With no model named there is nothing to probe, so only the list is awaited and offered; a
    // failed list counts as empty.
    if (target.model.empty()) {
        lister.join();
        auto models = listed ? std::move(*listed) : std::vector<std::string>{};
        std::erase_if(models, [&](const std::string& m) { return hidden(m) != m; });
        std::string message = models.empty() ? "请填写 MODEL：要使用的模型名称。" : "请填写 MODEL：要使用的模型名称，可从列表中选择。";
        return failed(std::move(message), std::move(models));
    }
    // The timing covers only the probe, which runs alongside the list request.
    auto started = Clock::now();
    auto probed = tests_.Probe(stop, openai::Request{.baseURL = target.url,
                                                     .apiKey = target.key,
                                                     .model = target.model,
                                                     .mode = target.mode,
                                                     .requireAPIKey = target.mode != "free",
                                                     .systemPrompt = "只回答一个字。",
                                                     .userPrompt = "你好",
                                                     .images = {}});
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // The lister must be joined before listed is read; the test therefore lasts about as long as
    // the slower of the two requests.
    lister.join();
    std::vector<std::string> models = listed ? std::move(*listed) : std::vector<std::string>{};
    // A service that echoes the key as a model name has it left out.
    std::erase_if(models, [&](const std::string& m) { return hidden(m) != m; });

    Outcome outcome{.ok = probed.has_value(), .message = {}, .models = std::move(models), .latencyMs = std::nullopt};
    if (probed) {
        outcome.latencyMs = elapsed;
        outcome.message = fmt::format("连接成功：模型“{}”已回应，用时 {} 毫秒。", target.model, elapsed);
    } else {
        auto failure = openai::FailureOf(probed.error());
        // Status and Reply failures mean the service did answer, so their time is reported; other
        // failures carry no latency.
        if (failure == Failure::Status || failure == Failure::Reply)
            outcome.latencyMs = elapsed;
        // explain gets the filtered list, so a model name carrying the key cannot reach its
        // message.
        outcome.message = explain(probed.error(), target, outcome.models, limits_.test);
    }
    // The message is hidden last because explain may quote error text from the service, which
    // could contain the key.
    outcome.message = hidden(std::move(outcome.message));
    return outcome;
}

std::vector<LocalServer> Connections::DetectLocal() {
    std::vector<const presets::Preset*> local;
    for (const auto& preset : presets_)
        if (preset.local)
            local.push_back(&preset);
    // A vector of char rather than vector<bool>, whose elements share packed bytes, lets each
    // thread write its own element without touching another's.
    std::vector<char> answered(local.size(), 0);
    {
        // The jthreads join when this block ends, so every answer is written before answered is
        // read.
        std::vector<std::jthread> askers;
        std::stop_token stop = lifetime_.get_token();
        for (std::size_t i = 0; i < local.size(); ++i)
            askers.emplace_back([&, i] { answered[i] = locals_.ListModels(stop, local[i]->url, "").has_value(); });
    }
    std::vector<LocalServer> running;
    for (std::size_t i = 0; i < local.size(); ++i)
        if (answered[i])
            running.push_back({local[i]->name, local[i]->url});
    return running;
}

}  // namespace glyphwick::ai::connection
