#pragma once
// What the updater remembers between starts: the last manifest seen and the downloaded build, in
// updates/state.json, and the highest release seen, in update-highest.json beside that folder. Plain functions; the service serialises their use.

#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "updater/manifest.h"

namespace glyphwick::updater {

struct State {
    std::string lastCheckedAt;
    std::string latestVersion;
    std::string latestNotes;
    std::string latestPublishedAt;
    std::string downloadedVersion;
    std::string downloadedPath;
    std::string downloadedSha256;
    std::string lastKnownArtifact;
    std::string lastKnownMessage;
    bool lastKnownAvailable = false;
    bool lastKnownDownloaded = false;
};

// A missing file is an empty state; undecodable content is an error.
Result<State> LoadState(const std::filesystem::path& path);
// Every key, two-space indentation and a final line feed, written atomically with permission 0600.
Status SaveState(const std::filesystem::path& path, const State& state);

// The highest release seen, in its own file so that nothing which rewrites the state can lower it. A
// missing file is none seen; undecodable content is an error.
Result<Highest> LoadHighest(const std::filesystem::path& path);
Status SaveHighest(const std::filesystem::path& path, const Highest& highest);

// The status record the page shows.
struct UpdateStatus {
    std::string currentVersion;
    std::string latestVersion;
    std::string notes;
    std::string publishedAt;
    std::string lastCheckedAt;
    std::string message;
    bool updateAvailable = false;
    bool downloaded = false;
    bool readyToInstall = false;
};

OrderedJson ToJson(const UpdateStatus& status);

}  // namespace glyphwick::updater
