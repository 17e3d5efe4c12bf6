#pragma once
// How far the user got with the first-run tour, kept in app-state.json (owner-only, replaced
// atomically). Thread-safe: one mutex makes each read-modify-write of the file whole.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace glyphwick::appstate {

inline constexpr int kSchemaVersion = 2;
inline constexpr std::size_t kMaxVersionBytes = 64;
inline constexpr std::int64_t kMaxLastStep = 10000;

struct OnboardingState {
    std::string version;            // the tour version the state belongs to
    std::string status = "unseen";  // unseen, started, completed, dismissed, suppressed
    std::int64_t lastStep = 0;
    std::string suppressionReason;  // existing-user or template-missing, only when suppressed
    std::string updatedAt;          // RFC 3339, local offset

    bool operator==(const OnboardingState&) const = default;
};
// The page's record keeps every key, also the empty ones the file leaves out.
OrderedJson ToJson(const OnboardingState& state);

// Status and reason reduced to the accepted values, text trimmed, a negative step made 0.
OnboardingState Normalize(OnboardingState state);

class Store {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // statePath is app-state.json inside the configuration directory. Whether an earlier build left
    // user data there is decided now, once.
    explicit Store(std::filesystem::path statePath, Clock now = std::chrono::system_clock::now);

    bool HadHistoricalUserData() const { return hadHistoricalUserData_; }

    Result<OnboardingState> LoadOnboarding();
    // Suppresses an unseen tour for users of earlier builds, or when its template workspace is missing.
    Result<OnboardingState> ResolveOnboarding(std::string_view version, bool templateAvailable);
    // Suppression is final; within one version a completed tour stays completed and a dismissed one
    // does not start again.
    Result<OnboardingState> SaveOnboarding(std::string_view version, std::string_view status, std::int64_t lastStep);

private:
    Result<OnboardingState> read();
    Status write(const OnboardingState& state);
    std::string stamp();

    std::mutex mutex_;
    std::filesystem::path path_;
    Clock now_;
    bool hadHistoricalUserData_;
};

}  // namespace glyphwick::appstate
