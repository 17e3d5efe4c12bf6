// Design cards made and rewritten by the AI: sessions that report through events, and the two
// synchronous calls. No context guard: events before Startup are dropped like any other.

#include <fmt/format.h>

#include "bridge/methods.h"
#include "core/text.h"

namespace glyphwick::bridge {

namespace {

namespace session = designcards::session;

// An optional record of a request: absent or null reads as empty.
Result<std::reference_wrapper<const Json>> subRecord(std::string_view method, const Json& request,
                                                      std::string_view key) {
    static const Json empty = Json::object();
    if (!request.is_object())
        return Fail(fmt::format("{}: expected a record", method));
    auto it = request.find(key);
    if (it == request.end() || it->is_null())
        return std::cref(empty);
    if (!it->is_object())
        return Fail(fmt::format("{}: field \"{}\" must be a record", method, key));
    return std::cref(*it);
}

Result<designcards::ai::ProviderSettings> settingsOf(std::string_view method, const Json& request) {
    const Json& record = TRY(subRecord(method, request, "settings"));
    return designcards::ai::ProviderSettings{
        .mode = TRY(TextField(method, record, "mode")),
        .url = TRY(TextField(method, record, "url")),
        .key = TRY(TextField(method, record, "key")),
        .model = TRY(TextField(method, record, "model")),
    };
}

Result<std::vector<designcards::ai::SelectionItem>> selectionOf(std::string_view method, const Json& request) {
    const Json& selection = TRY(subRecord(method, request, "selection"));
    std::vector<designcards::ai::SelectionItem> items;
    auto it = selection.find("items");
    if (it == selection.end() || it->is_null())
        return items;
    if (!it->is_array())
        return Fail(fmt::format("{}: field \"items\" must be a list", method));
    for (const Json& item : *it) {
        items.push_back({
            .kind = TRY(TextField(method, item, "kind")),
            .text = TRY(TextField(method, item, "text")),
            .name = TRY(TextField(method, item, "name")),
            .alt = TRY(TextField(method, item, "alt")),
            .dataUrl = TRY(TextField(method, item, "dataUrl")),
            .relativePath = TRY(TextField(method, item, "relativePath")),
        });
    }
    return items;
}

// The page's request records, copied field by field unchanged; a field a record lacks reads as empty.
Result<session::Request> requestOf(std::string_view method, const Json& record, std::string kind) {
    return session::Request{.kind = std::move(kind),
                            .sceneName = TRY(TextField(method, record, "sceneName")),
                            .cardId = TRY(TextField(method, record, "cardId")),
                            .instruction = TRY(TextField(method, record, "instruction")),
                            .selection = TRY(selectionOf(method, record)),
                            .settings = TRY(settingsOf(method, record))};
}

}  // namespace

void BindDesignCardSessionMethods(Dispatcher& dispatcher, const Services& services) {
    auto& sessions = services.cardSessions;
    dispatcher.Bind<Json>("StartDesignCardSession", [&sessions](const Json& record) -> Result<OrderedJson> {
        constexpr std::string_view method = "StartDesignCardSession";
        auto kind = TRY(TextField(method, record, "kind"));
        return session::ToJson(TRY(sessions.Start(TRY(requestOf(method, record, std::move(kind))))));
    });
    dispatcher.Bind<std::string>("StopDesignCardSession", [&sessions](const std::string& id) -> Result<OrderedJson> {
        TRY(sessions.Stop(id));
        return OrderedJson();
    });
    dispatcher.Bind<Json>("GenerateDesignCardFromSelection", [&sessions](const Json& record) -> Result<OrderedJson> {
        auto request = TRY(requestOf("GenerateDesignCardFromSelection", record, std::string(session::kGenerate)));
        if (request.selection.empty())
            return Fail("请先在笔记区选择文字或图片");
        return session::ToJson(TRY(sessions.Build(request)));
    });
    dispatcher.Bind<Json>("OptimizeDesignCard", [&sessions](const Json& record) -> Result<OrderedJson> {
        auto request = TRY(requestOf("OptimizeDesignCard", record, std::string(session::kOptimize)));
        if (text::TrimSpace(request.cardId).empty())
            return Fail("缺少 design card ID");
        if (text::TrimSpace(request.instruction).empty())
            return Fail("请输入想让 AI 微调的内容");
        return session::ToJson(TRY(sessions.Build(request)));
    });
}

}  // namespace glyphwick::bridge
