#pragma once
// What the page's AI requests share, decoded in one place: the provider settings record and the note
// selection. Internal to the bridge. The settings carry the API key: nothing here logs them.

#include <string_view>
#include <vector>

#include "ai/prompting/prompting.h"
#include "ai/provider/chat_client.h"
#include "core/json.h"
#include "core/result.h"

namespace glyphwick::bridge {

// A sub-record of a request that may be absent or null (read as empty) but must otherwise be a record.
Result<std::reference_wrapper<const Json>> SubRecord(std::string_view method, const Json& request, std::string_view key);

// The four provider fields (mode, url, key, model) of a settings record, copied unchanged.
Result<ai::provider::Settings> ProviderSettingsOf(std::string_view method, const Json& record);
// The same from the request's "settings" sub-record.
Result<ai::provider::Settings> SettingsField(std::string_view method, const Json& request);
// The items of the request's "selection" sub-record, field by field.
Result<std::vector<ai::prompting::SelectionItem>> SelectionField(std::string_view method, const Json& request);

}  // namespace glyphwick::bridge
