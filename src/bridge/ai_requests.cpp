/*
 * Decodes the request parts that several AI methods share. SubRecord checks that a named field is
 * a JSON object and reads an absent or null one as empty. ProviderSettingsOf and SelectionField
 * build typed values through TextField, and every failure message starts with the method's name.
 */
#include "bridge/ai_requests.h"

#include <fmt/format.h>

#include "bridge/dispatcher.h"

namespace glyphwick::bridge {

Result<std::reference_wrapper<const Json>> SubRecord(std::string_view method, const Json& request,
                                                     std::string_view key) {
    // Static, so the returned reference stays valid after the call; a local object would dangle.
    static const Json empty = Json::object();
    if (!request.is_object())
        return Fail(fmt::format("{}: expected a record", method));
    auto it = request.find(key);
    if (it == request.end() || it->is_null())
        return std::cref(empty);
    if (!it->is_object())
        return Fail(fmt::format("{}: field \"{}\" must be an object", method, key));
    // The reference points into request and is valid only while request lives.
    return std::cref(*it);
}

Result<ai::provider::Settings> ProviderSettingsOf(std::string_view method, const Json& record) {
    return ai::provider::Settings{
        .mode = TRY(TextField(method, record, "mode")),
        .url = TRY(TextField(method, record, "url")),
        .key = TRY(TextField(method, record, "key")),
        .model = TRY(TextField(method, record, "model")),
    };
}

Result<ai::provider::Settings> SettingsField(std::string_view method, const Json& request) {
    return ProviderSettingsOf(method, TRY(SubRecord(method, request, "settings")));
}

Result<std::vector<ai::prompting::SelectionItem>> SelectionField(std::string_view method, const Json& request) {
    const Json& selection = TRY(SubRecord(method, request, "selection"));
    std::vector<ai::prompting::SelectionItem> items;
    auto it = selection.find("items");
    // No items, or null, gives an empty list rather than an error.
    if (it == selection.end() || it->is_null())
        return items;
    if (!it->is_array())
        return Fail(fmt::format("{}: field \"items\" must be a list", method));
    // The first bad item fails the whole selection; no partial list is returned.
    for (const Json& item : *it)
        items.push_back({.kind = TRY(TextField(method, item, "kind")),
                         .text = TRY(TextField(method, item, "text")),
                         .name = TRY(TextField(method, item, "name")),
                         .alt = TRY(TextField(method, item, "alt")),
                         .dataUrl = TRY(TextField(method, item, "dataUrl")),
                         .relativePath = TRY(TextField(method, item, "relativePath"))});
    return items;
}

}  // namespace glyphwick::bridge
