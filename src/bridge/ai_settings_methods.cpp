// The AI provider settings. The arguments and answers carry the API key: nothing here logs them.

#include "bridge/ai_requests.h"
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
        auto wanted = TRY(ProviderSettingsOf("SaveAISettings", record));
        return settings::ToJson(
            TRY(store.Save({.mode = wanted.mode, .url = wanted.url, .key = wanted.key, .model = wanted.model})));
    });
}

}  // namespace glyphwick::bridge
