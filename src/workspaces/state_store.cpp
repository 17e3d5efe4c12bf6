/*
 * Reads and writes a small JSON file that remembers the current workspace's name, resolving the
 * file's path anew through the supplied provider on each call. Loading turns every missing or
 * malformed case into an empty name and fails only when the path cannot be resolved. Saving trims
 * the name and writes the whole file atomically.
 */
#include "workspaces/state_store.h"

#include <utility>

#include "core/fs.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/atomicfile/atomic_file.h"

namespace glyphwick::workspaces {

namespace {
constexpr const char* kCurrentKey = "current_workspace";
constexpr auto kFilePerms = std::filesystem::perms(0644);
}

StateStore::StateStore(std::function<Result<std::filesystem::path>()> path) : path_(std::move(path)) {}

Result<std::string> StateStore::LoadCurrentWorkspace() {
    auto path = TRY(path_());
    // A torn or unreadable file must not block every start: the settling that follows chooses a
    // workspace and saves it over this one.
    auto content = fs::ReadFileIfExists(path);
    if (!content || !*content)
        return std::string();
    auto doc = json::Parse(**content);
    if (!doc || !doc->is_object())
        return std::string();
    auto it = doc->find(kCurrentKey);
    if (it == doc->end() || !it->is_string())
        return std::string();
    // Trimmed here as well as on save, so a hand-edited file with spaces around the name still
    // yields the bare name.
    return std::string(text::TrimSpace(it->get_ref<const std::string&>()));
}

Status StateStore::SaveCurrentWorkspace(std::string_view name) {
    auto path = TRY(path_());
    OrderedJson doc = OrderedJson::object();
    doc[kCurrentKey] = std::string(text::TrimSpace(name));
    TRY(fs::CreateDirectories(path.parent_path()));
    return atomicfile::Write(path, json::Dump(doc), kFilePerms);
}

}  // namespace glyphwick::workspaces
