// What the provider dialog asks before any AI work: the presets, the connection test and the model
// servers running on this computer. The settings tested carry the API key: nothing here logs them.

#include "bridge/ai_requests.h"
#include "bridge/methods.h"

namespace glyphwick::bridge {

void BindAIConnectionMethods(Dispatcher& dispatcher, const Services& services) {
    auto& connection = services.aiConnection;
    dispatcher.Bind<>("GetAIProviderPresets", [&connection]() -> Result<OrderedJson> {
        OrderedJson presets = OrderedJson::array();
        for (const auto& preset : connection.Presets())
            presets.push_back(ai::presets::ToJson(preset));
        return OrderedJson{{"freeAvailable", connection.FreeAvailable()}, {"presets", std::move(presets)}};
    });
    dispatcher.Bind<Json>("TestAIConnection", [&connection](const Json& record) -> Result<OrderedJson> {
        return ai::connection::ToJson(connection.Test(TRY(ProviderSettingsOf("TestAIConnection", record))));
    });
    dispatcher.Bind<>("DetectLocalAIServers", [&connection]() -> Result<OrderedJson> {
        OrderedJson running = OrderedJson::array();
        for (const auto& server : connection.DetectLocal())
            running.push_back(ai::connection::ToJson(server));
        return running;
    });
}

}  // namespace glyphwick::bridge
