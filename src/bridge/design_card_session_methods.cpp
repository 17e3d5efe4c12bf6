// Design cards made and rewritten by the AI: sessions that report through events, and the two
// synchronous calls. No context guard: events before Startup are dropped like any other.

#include <fmt/format.h>

#include "bridge/ai_requests.h"
#include "bridge/methods.h"
#include "core/text.h"

namespace glyphwick::bridge {

namespace {

namespace cards = ai::cards;

// The page's request records, copied field by field unchanged; a field a record lacks reads as empty.
Result<cards::Request> requestOf(std::string_view method, const Json& record, std::string kind) {
    return cards::Request{.kind = std::move(kind),
                            .sceneName = TRY(TextField(method, record, "sceneName")),
                            .cardId = TRY(TextField(method, record, "cardId")),
                            .instruction = TRY(TextField(method, record, "instruction")),
                            .selection = TRY(SelectionField(method, record)),
                            .settings = TRY(SettingsField(method, record))};
}

}  // namespace

void BindDesignCardSessionMethods(Dispatcher& dispatcher, const Services& services) {
    auto& sessions = services.cardSessions;
    dispatcher.Bind<Json>("StartDesignCardSession", [&sessions](const Json& record) -> Result<OrderedJson> {
        constexpr std::string_view method = "StartDesignCardSession";
        auto kind = TRY(TextField(method, record, "kind"));
        return cards::ToJson(TRY(sessions.Start(TRY(requestOf(method, record, std::move(kind))))));
    });
    dispatcher.Bind<std::string>("StopDesignCardSession", [&sessions](const std::string& id) -> Result<OrderedJson> {
        TRY(sessions.Stop(id));
        return OrderedJson();
    });
    dispatcher.Bind<Json>("GenerateDesignCardFromSelection", [&sessions](const Json& record) -> Result<OrderedJson> {
        auto request = TRY(requestOf("GenerateDesignCardFromSelection", record, std::string(cards::kGenerate)));
        if (request.selection.empty())
            return Fail("请先在笔记区选择文字或图片");
        return cards::ToJson(TRY(sessions.Build(request)));
    });
    dispatcher.Bind<Json>("OptimizeDesignCard", [&sessions](const Json& record) -> Result<OrderedJson> {
        auto request = TRY(requestOf("OptimizeDesignCard", record, std::string(cards::kOptimize)));
        if (text::TrimSpace(request.cardId).empty())
            return Fail("缺少 design card ID");
        if (text::TrimSpace(request.instruction).empty())
            return Fail("请输入想让 AI 微调的内容");
        return cards::ToJson(TRY(sessions.Build(request)));
    });
}

}  // namespace glyphwick::bridge
