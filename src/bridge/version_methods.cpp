// Code version history of a scene: no context guard, no events.

#include "bridge/methods.h"

namespace glyphwick::bridge {

namespace {

// List and Delete both answer with an array built here, oldest first.
OrderedJson versionsJson(const std::vector<codeversions::Version>& versions) {
    OrderedJson out = OrderedJson::array();
    for (const auto& v : versions)
        out.push_back(codeversions::ToJson(v));
    return out;
}

}  // namespace

void BindVersionMethods(Dispatcher& dispatcher, const Services& services) {
    auto& versions = services.codeVersions;
    dispatcher.Bind<std::string>("ListCodeAIVersions", [&versions](const std::string& scene) -> Result<OrderedJson> {
        return versionsJson(TRY(versions.List(scene)));
    });
    // Missing or null fields read as "". A record without "code" therefore reaches Create as blank
    // code and fails there with "版本代码为空，已取消保存".
    dispatcher.Bind<Json>("CreateCodeAIVersion", [&versions](const Json& request) -> Result<OrderedJson> {
        constexpr std::string_view method = "CreateCodeAIVersion";
        auto scene = TRY(TextField(method, request, "sceneName"));
        auto note = TRY(TextField(method, request, "note"));
        auto code = TRY(TextField(method, request, "code"));
        return codeversions::ToJson(TRY(versions.Create(scene, note, code)));
    });
    dispatcher.Bind<std::string, std::string>(
        "DeleteCodeAIVersion", [&versions](const std::string& scene, const std::string& id) -> Result<OrderedJson> {
            // The answer is the remaining versions, relabelled, not the deleted one.
            return versionsJson(TRY(versions.Delete(scene, id)));
        });
}

}  // namespace glyphwick::bridge
