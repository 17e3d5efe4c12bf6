#pragma once
// The update service: checks the signed release manifest, downloads the new build, and hands the swap
// to the installer. Thread-safe: one mutex serialises every operation for its whole duration;
// Shutdown cancels the one in progress and waits for it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"
#include "updater/manifest.h"
#include "updater/state.h"

namespace glyphwick::updater {

struct Config {
    std::filesystem::path updatesDir;
    std::filesystem::path statePath;
    // The highest release seen lives apart from the downloads' folder, which the service cleans.
    std::filesystem::path highestPath;  // empty: update-highest.json beside the updates folder
    std::string currentVersion;
    std::string manifestURL;  // trimmed and used when it is an https address
    std::string publicKey;    // base64 of the Ed25519 key that signs manifests
    std::string caFile;       // certificates to trust instead of the system's; empty: the system's
    std::filesystem::path tempDir;  // the installer's private folder and the log go here

    // The program being replaced: empty target is the running executable, 0 is this process.
    std::filesystem::path target;
    pid_t mainPid = 0;
    std::vector<std::string> relaunchArgs;

    std::chrono::milliseconds manifestTimeout{20000};
    std::chrono::milliseconds downloadTimeout{600000};
    std::chrono::milliseconds readyLimit{30000};
    int exitPolls = 600;
    int healthSeconds = 5;
    std::uint64_t maxManifestBytes = kMaxManifestBytes;
    std::uint64_t maxArtifactBytes = kMaxArtifactBytes;
};

// The build's settings: version, manifest address and signing key.
std::string BuiltInManifestURL();
std::string BuiltInPublicKey();

class Updater {
public:
    explicit Updater(Config config);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    Result<UpdateStatus> Status();
    // Unless forced, a check made less than 12 hours ago is answered from the state without a request.
    Result<UpdateStatus> Check(bool force);
    Result<UpdateStatus> Download();
    // Verifies the download, stages it beside the program, starts the installer and waits until it has
    // taken over; the caller then quits the program.
    glyphwick::Status InstallAndRestart();
    // Cancels a running check or download and waits for it to end; later operations are refused.
    void Shutdown();

    const Config& Settings() const { return config_; }

private:
    Result<State> loadState();
    UpdateStatus statusFrom(const State& state) const;
    Result<Manifest> fetchManifest(const State& state);
    std::filesystem::path highestPath() const;
    bool accepted(const std::filesystem::path& path) const;
    void deleteDownload(const std::string& path) const;
    glyphwick::Status guard() const;

    Config config_;
    std::mutex mutex_;
    std::stop_source stop_;
};

}  // namespace glyphwick::updater
