// The AI code workflow: a session starts at once and reports through its six events.

#include <fmt/format.h>

#include "bridge/methods.h"

namespace glyphwick::bridge {

namespace {

constexpr std::string_view kStart = "StartAIWorkflow";

// A record field that may be absent or null (an empty one) but must otherwise be an object.
Result<Json> objectField(const Json& record, std::string_view key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return Json::object();
    if (!it->is_object())
        return Fail(fmt::format("{}: field \"{}\" must be an object", kStart, key));
    return *it;
}

Result<std::vector<ai::prompting::SelectionItem>> selectionField(const Json& record) {
    auto selection = TRY(objectField(record, "selection"));
    std::vector<ai::prompting::SelectionItem> items;
    auto it = selection.find("items");
    if (it == selection.end() || it->is_null())
        return items;
    if (!it->is_array())
        return Fail(fmt::format("{}: field \"items\" must be a list", kStart));
    for (const auto& item : *it)
        items.push_back({.kind = TRY(TextField(kStart, item, "kind")),
                         .text = TRY(TextField(kStart, item, "text")),
                         .name = TRY(TextField(kStart, item, "name")),
                         .alt = TRY(TextField(kStart, item, "alt")),
                         .dataUrl = TRY(TextField(kStart, item, "dataUrl")),
                         .relativePath = TRY(TextField(kStart, item, "relativePath"))});
    return items;
}

Result<std::int64_t> integerField(const Json& record, std::string_view key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return 0;
    if (!it->is_number_integer())
        return Fail(fmt::format("{}: field \"{}\" must be an integer", kStart, key));
    return it->get<std::int64_t>();
}

// The page's AIWorkflowRequest, field by field.
Result<aiworkflow::Request> requestFrom(const Json& record) {
    auto settings = TRY(objectField(record, "settings"));
    return aiworkflow::Request{
        .kind = TRY(TextField(kStart, record, "kind")),
        .sceneName = TRY(TextField(kStart, record, "sceneName")),
        .currentCode = TRY(TextField(kStart, record, "currentCode")),
        .instruction = TRY(TextField(kStart, record, "instruction")),
        .errorText = TRY(TextField(kStart, record, "errorText")),
        .selection = TRY(selectionField(record)),
        .maxAttempts = TRY(integerField(record, "maxAttempts")),
        .settings = {.mode = TRY(TextField(kStart, settings, "mode")),
                     .url = TRY(TextField(kStart, settings, "url")),
                     .key = TRY(TextField(kStart, settings, "key")),
                     .model = TRY(TextField(kStart, settings, "model"))},
    };
}

}  // namespace

void BindAIWorkflowMethods(Dispatcher& dispatcher, const Services& services) {
    auto& workflows = services.aiWorkflow;
    dispatcher.Bind<Json>(std::string(kStart), [&workflows](const Json& record) -> Result<OrderedJson> {
        auto request = TRY(requestFrom(record));
        return aiworkflow::ToJson(TRY(workflows.Start(std::move(request))));
    });
    dispatcher.Bind<std::string>("StopAIWorkflow", [&workflows](const std::string& sessionId) -> Result<OrderedJson> {
        TRY(workflows.Stop(sessionId));
        return OrderedJson();
    });
}

}  // namespace glyphwick::bridge
