// The AI provider settings. The arguments and answers carry the API key: nothing here logs them.

#include "bridge/methods.h"

namespace glyphwick::bridge {

void BindAISettingsMethods(Dispatcher& dispatcher, const Services& services) {
    auto& store = services.aiSettings;
    // A stored key that does not open here loads empty, and the answer gains a "notice" for the user
    // after the four fields of the record; the answer to a save never carries one.
    dispatcher.Bind<>("GetAISettings", [&store]() -> Result<OrderedJson> {
        auto loaded = TRY(store.Load());
        auto out = settings::ToJson(loaded.settings);
        if (!loaded.notice.empty())
            out["notice"] = loaded.notice;
        return out;
    });
    dispatcher.Bind<Json>("SaveAISettings", [&store](const Json& record) -> Result<OrderedJson> {
        constexpr std::string_view method = "SaveAISettings";
        settings::AIProviderSettings wanted{
            .mode = TRY(TextField(method, record, "mode")),
            .url = TRY(TextField(method, record, "url")),
            .key = TRY(TextField(method, record, "key")),
            .model = TRY(TextField(method, record, "model")),
        };
        return settings::ToJson(TRY(store.Save(wanted)));
    });
}

}  // namespace glyphwick::bridge
