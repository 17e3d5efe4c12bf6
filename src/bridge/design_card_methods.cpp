// Design cards of a scene: no context guard, no events.

#include "bridge/methods.h"
#include "core/text.h"

namespace glyphwick::bridge {

namespace {

// Converts each item with designcards::ToJson; an empty vector gives [].
template <typename T>
OrderedJson listJson(const std::vector<T>& items) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items)
        out.push_back(designcards::ToJson(item));
    return out;
}

// Surrounding whitespace is removed, and an ID that is empty after trimming fails; the trimmed
// copy is what the store receives.
Result<std::string> requiredID(std::string_view id) {
    auto trimmed = text::TrimSpace(id);
    if (trimmed.empty())
        return Fail("缺少 design card ID");
    return std::string(trimmed);
}

}  // namespace

void BindDesignCardMethods(Dispatcher& dispatcher, const Services& services) {
    auto& cards = services.designCards;
    // Scene names and the IDs of List, Get and ListVersions reach the store as given; only
    // UpdatePlan and Delete trim the ID.
    dispatcher.Bind<std::string>("ListDesignCards", [&cards](const std::string& scene) -> Result<OrderedJson> {
        return listJson(TRY(cards.List(scene)));
    });
    dispatcher.Bind<std::string, std::string>(
        "GetDesignCard", [&cards](const std::string& scene, const std::string& id) -> Result<OrderedJson> {
            return designcards::ToJson(TRY(cards.Get(scene, id)));
        });
    dispatcher.Bind<std::string, std::string, std::string>(
        "UpdateDesignCardPlan",
        [&cards](const std::string& scene, const std::string& rawID, const std::string& plan) -> Result<OrderedJson> {
            auto id = TRY(requiredID(rawID));
            // A blank plan is refused, but a plan that passes is stored untrimmed.
            if (text::TrimSpace(plan).empty())
                return Fail("plan.py 不能为空");
            return designcards::ToJson(TRY(cards.UpdatePlan(scene, id, plan)));
        });
    dispatcher.Bind<std::string, std::string>(
        "DeleteDesignCard", [&cards](const std::string& scene, const std::string& rawID) -> Result<OrderedJson> {
            // The ID check runs before the delete, and success answers with a JSON null.
            TRY(cards.Delete(scene, TRY(requiredID(rawID))));
            return OrderedJson();
        });
    dispatcher.Bind<std::string, std::string>(
        "ListDesignCardVersions", [&cards](const std::string& scene, const std::string& id) -> Result<OrderedJson> {
            return listJson(TRY(cards.ListVersions(scene, id)));
        });
}

}  // namespace glyphwick::bridge
