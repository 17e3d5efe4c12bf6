/*
 * Reads, writes and rearranges the list of scene names in a workspace's JSON order file. A read
 * treats a missing document, a null one, or a missing or null "scenes" key as an empty list, and
 * fails on any other shape. A write drops empty names and repeats and replaces the file whole. The
 * merge and rename helpers only transform lists: callers read with readSceneOrder, transform, then
 * hand the result to writeSceneOrder.
 */
#include "store/scene_order.h"

#include <algorithm>
#include <unordered_set>

#include "platform/atomicfile/atomic_file.h"
#include "core/fs.h"
#include "core/json.h"

namespace glyphwick::store {

namespace {

std::filesystem::path orderPath(const std::filesystem::path& workspaceDir) {
    return workspaceDir / kSceneOrderFile;
}

Error malformed(const std::filesystem::path& path, std::string_view what) {
    return Error(path.string() + ": " + std::string(what));
}

}  // namespace

Result<std::vector<std::string>> readSceneOrder(const std::filesystem::path& workspaceDir) {
    const auto path = orderPath(workspaceDir);
    auto doc = TRY(json::ReadFileIfExists(path));
    std::vector<std::string> names;
    if (!doc || doc->is_null())
        return names;
    if (!doc->is_object())
        return Fail(malformed(path, "the scene order is not a JSON object"));
    auto it = doc->find("scenes");
    if (it == doc->end() || it->is_null())
        return names;
    if (!it->is_array())
        return Fail(malformed(path, "scenes is not a list"));
    for (const auto& item : *it) {
        if (item.is_null())
            names.emplace_back();  // dropped as an empty name at the next write
        else if (item.is_string())
            names.push_back(item.get<std::string>());
        else
            return Fail(malformed(path, "scenes holds a value that is not a string"));
    }
    return names;
}

Status writeSceneOrder(const std::filesystem::path& workspaceDir, const std::vector<std::string>& names) {
    // The set's views point into names, which outlives it. The first occurrence wins, so ["a", "",
    // "b", "a"] is written as ["a", "b"].
    std::unordered_set<std::string_view> seen;
    OrderedJson list = OrderedJson::array();
    for (const auto& name : names) {
        if (!name.empty() && seen.insert(name).second)
            list.push_back(name);
    }
    OrderedJson doc = OrderedJson::object();
    doc["scenes"] = std::move(list);
    // Replaced, not rewritten in place: the page's periodic listing may read it at any moment.
    return atomicfile::Write(orderPath(workspaceDir), json::Dump(doc, false), std::filesystem::perms(0644));
}

std::vector<std::string> mergeSceneOrder(const std::vector<std::string>& existing,
                                         const std::vector<std::string>& preferred) {
    // present limits preferred names to those in existing, and taken lets each name in only once.
    // Example: existing [a, b, c] with preferred [c, x, a, c] gives [c, a] from the first loop,
    // then b from the second, for [c, a, b].
    std::unordered_set<std::string_view> present(existing.begin(), existing.end());
    std::unordered_set<std::string_view> taken;
    std::vector<std::string> merged;
    merged.reserve(existing.size());
    for (const auto& name : preferred) {
        if (present.contains(name) && taken.insert(name).second)
            merged.push_back(name);
    }
    for (const auto& name : existing) {
        if (!taken.contains(name))
            merged.push_back(name);
    }
    return merged;
}

std::vector<std::string> renameInSceneOrder(const std::vector<std::string>& order, std::string_view oldName,
                                            std::string_view newName) {
    std::vector<std::string> out;
    bool replaced = false;
    // Example: renaming a to c in [a, b, a, c] gives [c, b]: the first a becomes c, while the
    // second a and the old c are both dropped.
    for (const auto& name : order) {
        if (name == oldName && !replaced) {
            out.emplace_back(newName);
            replaced = true;
        } else if (name != oldName && name != newName) {
            out.push_back(name);
        }
    }
    if (!replaced)
        out.emplace_back(newName);
    return out;
}

Status appendSceneOrder(const std::filesystem::path& workspaceDir, std::string_view name) {
    auto order = TRY(readSceneOrder(workspaceDir));
    // A name already listed is appended again. writeSceneOrder keeps only the first occurrence, so
    // that name stays where it was.
    order.emplace_back(name);
    return writeSceneOrder(workspaceDir, order);
}

Result<std::string> nextAvailableSceneName(const std::filesystem::path& workspaceDir, std::string_view name) {
    // The chosen path's last component is the free scene name.
    auto path = TRY(fs::NextAvailablePath(workspaceDir, name));
    return path.filename().string();
}

}  // namespace glyphwick::store
