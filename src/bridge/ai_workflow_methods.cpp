// The AI code workflow: a session starts at once and reports through its six events.

#include <fmt/format.h>

#include "bridge/ai_requests.h"
#include "bridge/methods.h"

namespace glyphwick::bridge {

namespace {

constexpr std::string_view kStart = "StartAIWorkflow";

// Whole numbers only: a fraction or a text is refused rather than read as something else.
Result<std::int64_t> integerField(const Json& record, std::string_view key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return 0;
    if (!it->is_number_integer())
        return Fail(fmt::format("{}: field \"{}\" must be an integer", kStart, key));
    return it->get<std::int64_t>();
}

// The page's AIWorkflowRequest, field by field.
Result<ai::workflow::Request> requestFrom(const Json& record) {
    return ai::workflow::Request{
        .kind = TRY(TextField(kStart, record, "kind")),
        .sceneName = TRY(TextField(kStart, record, "sceneName")),
        .currentCode = TRY(TextField(kStart, record, "currentCode")),
        .instruction = TRY(TextField(kStart, record, "instruction")),
        .errorText = TRY(TextField(kStart, record, "errorText")),
        .selection = TRY(SelectionField(kStart, record)),
        .maxAttempts = TRY(integerField(record, "maxAttempts")),
        .settings = TRY(SettingsField(kStart, record)),
    };
}

}  // namespace

void BindAIWorkflowMethods(Dispatcher& dispatcher, const Services& services) {
    auto& workflows = services.aiWorkflow;
    dispatcher.Bind<Json>(std::string(kStart), [&workflows](const Json& record) -> Result<OrderedJson> {
        auto request = TRY(requestFrom(record));
        return ai::workflow::ToJson(TRY(workflows.Start(std::move(request))));
    });
    dispatcher.Bind<std::string>("StopAIWorkflow", [&workflows](const std::string& sessionId) -> Result<OrderedJson> {
        TRY(workflows.Stop(sessionId));
        return OrderedJson();
    });
}

}  // namespace glyphwick::bridge
