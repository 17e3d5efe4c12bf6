#include "workspaces/state_store.h"

#include <utility>

#include "core/json.h"
#include "core/text.h"

namespace glyphwick::workspaces {

namespace {
constexpr const char* kCurrentKey = "current_workspace";
}

StateStore::StateStore(std::function<Result<std::filesystem::path>()> path) : path_(std::move(path)) {}

Result<std::string> StateStore::LoadCurrentWorkspace() {
    auto path = TRY(path_());
    auto doc = TRY(json::ReadFileIfExists(path));
    if (!doc || doc->is_null())
        return std::string();
    if (!doc->is_object())
        return Fail(path.string() + ": the workspace state is not a JSON object");
    auto it = doc->find(kCurrentKey);
    if (it == doc->end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return Fail(path.string() + ": current_workspace is not a string");
    return std::string(text::TrimSpace(it->get_ref<const std::string&>()));
}

Status StateStore::SaveCurrentWorkspace(std::string_view name) {
    auto path = TRY(path_());
    OrderedJson doc = OrderedJson::object();
    doc[kCurrentKey] = std::string(text::TrimSpace(name));
    return json::WriteFile(path, doc);
}

}  // namespace glyphwick::workspaces
