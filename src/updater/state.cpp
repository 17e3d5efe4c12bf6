/*
 * Reads and writes the updater's state file and highest-release file as JSON objects, and turns a
 * status record into JSON. A load starts from default values and fills only keys that are present
 * and not null, so a partial file still loads. A save writes every key, creating the folder first,
 * and replaces the file atomically.
 */
#include "updater/state.h"

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "platform/atomicfile/atomic_file.h"

namespace glyphwick::updater {
namespace {

// Copies one optional key into out. An absent or null key leaves out's default and succeeds. A
// value of the wrong JSON type becomes an error naming the quoted key, for example a number under
// latestVersion.
template <typename T>
Status field(const Json& object, std::string_view key, T& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    try {
        out = it->get<T>();
    } catch (const nlohmann::json::exception& e) {
        return Fail(fmt::format("update state field {}: {}", text::Quote(key), e.what()));
    }
    return {};
}

}  // namespace

Result<State> LoadState(const std::filesystem::path& path) {
    State state;
    auto value = TRY(json::ReadFileIfExists(path));
    // ReadFileIfExists gives no value for a missing file, which counts as an empty state rather
    // than an error.
    if (!value)
        return state;
    if (!value->is_object())
        return Fail(fmt::format("{}: update state is not a JSON object", fs::PathText(path)));
    TRY(field(*value, "lastCheckedAt", state.lastCheckedAt));
    TRY(field(*value, "latestVersion", state.latestVersion));
    TRY(field(*value, "latestNotes", state.latestNotes));
    TRY(field(*value, "latestPublishedAt", state.latestPublishedAt));
    TRY(field(*value, "downloadedVersion", state.downloadedVersion));
    TRY(field(*value, "downloadedPath", state.downloadedPath));
    TRY(field(*value, "downloadedSha256", state.downloadedSha256));
    TRY(field(*value, "lastKnownArtifact", state.lastKnownArtifact));
    TRY(field(*value, "lastKnownMessage", state.lastKnownMessage));
    // The booleans go through the same helper, so a string "true" under these keys is an error
    // rather than true.
    TRY(field(*value, "lastKnownAvailable", state.lastKnownAvailable));
    TRY(field(*value, "lastKnownDownloaded", state.lastKnownDownloaded));
    return state;
}

Status SaveState(const std::filesystem::path& path, const State& state) {
    OrderedJson value = {
        {"lastCheckedAt", state.lastCheckedAt},
        {"latestVersion", state.latestVersion},
        {"latestNotes", state.latestNotes},
        {"latestPublishedAt", state.latestPublishedAt},
        {"downloadedVersion", state.downloadedVersion},
        {"downloadedPath", state.downloadedPath},
        {"downloadedSha256", state.downloadedSha256},
        {"lastKnownArtifact", state.lastKnownArtifact},
        {"lastKnownMessage", state.lastKnownMessage},
        {"lastKnownAvailable", state.lastKnownAvailable},
        {"lastKnownDownloaded", state.lastKnownDownloaded},
    };
    // The folder may not exist yet on a first save, so it is created before the write.
    TRY(fs::CreateDirectories(path.parent_path()));
    return atomicfile::Write(path, json::Dump(value), std::filesystem::perms(0600));
}

Result<Highest> LoadHighest(const std::filesystem::path& path) {
    Highest highest;
    auto value = TRY(json::ReadFileIfExists(path));
    if (!value)
        return highest;
    if (!value->is_object())
        return Fail(fmt::format("{}: highest update seen is not a JSON object", fs::PathText(path)));
    TRY(field(*value, "version", highest.version));
    TRY(field(*value, "expires", highest.expires));
    return highest;
}

Status SaveHighest(const std::filesystem::path& path, const Highest& highest) {
    // Both keys are always written, even when empty, in this order.
    OrderedJson value = {{"version", highest.version}, {"expires", highest.expires}};
    TRY(fs::CreateDirectories(path.parent_path()));
    return atomicfile::Write(path, json::Dump(value), std::filesystem::perms(0600));
}

// OrderedJson keeps the keys in the order listed here, so the JSON shows them in this order.
OrderedJson ToJson(const UpdateStatus& status) {
    return {
        {"currentVersion", status.currentVersion},
        {"latestVersion", status.latestVersion},
        {"notes", status.notes},
        {"publishedAt", status.publishedAt},
        {"lastCheckedAt", status.lastCheckedAt},
        {"message", status.message},
        {"updateAvailable", status.updateAvailable},
        {"downloaded", status.downloaded},
        {"readyToInstall", status.readyToInstall},
    };
}

}  // namespace glyphwick::updater
