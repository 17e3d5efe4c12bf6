// Code version history of a scene: no context guard, no events.

#include "bridge/app.h"

namespace glyphwick::bridge {

namespace {

OrderedJson versionsJson(const std::vector<codeversions::Version>& versions) {
    OrderedJson out = OrderedJson::array();
    for (const auto& v : versions)
        out.push_back(codeversions::ToJson(v));
    return out;
}

}  // namespace

void App::bindVersionMethods() {
    dispatcher_.Bind<std::string>("ListCodeAIVersions", [this](const std::string& scene) -> Result<OrderedJson> {
        return versionsJson(TRY(codeVersionStore_.List(scene)));
    });
    dispatcher_.Bind<Json>("CreateCodeAIVersion", [this](const Json& request) -> Result<OrderedJson> {
        constexpr std::string_view method = "CreateCodeAIVersion";
        auto scene = TRY(TextField(method, request, "sceneName"));
        auto note = TRY(TextField(method, request, "note"));
        auto code = TRY(TextField(method, request, "code"));
        return codeversions::ToJson(TRY(codeVersionStore_.Create(scene, note, code)));
    });
    dispatcher_.Bind<std::string, std::string>(
        "DeleteCodeAIVersion", [this](const std::string& scene, const std::string& id) -> Result<OrderedJson> {
            return versionsJson(TRY(codeVersionStore_.Delete(scene, id)));
        });
}

}  // namespace glyphwick::bridge
