#pragma once
// Code versions that the user kept of a scene, at most 50, in .ai-code-versions.json in the scene
// directory. The disk is the only state.
//
// Thread-safe: each operation holds a lease of the scene's workspace for its whole length, and the
// read-modify-write of a history is serialised, so simultaneous creations keep every version and a
// deletion is never undone by a creation that read the history before it. Listing creates nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "layout/dirs.h"
#include "versionhistory/version_history.h"

namespace glyphwick::codeversions {

inline constexpr std::string_view kHistoryFile = ".ai-code-versions.json";
inline constexpr std::size_t kMaxVersions = versionhistory::kMaxVersions;

struct Version {
    std::string id;            // creation time in nanoseconds since 1970, decimal
    std::string label;         // "版本%02d" by position, oldest first
    std::string note;
    std::string code;
    std::int64_t createdAt{};  // creation time in milliseconds since 1970

    bool operator==(const Version&) const = default;
};

// The file's fields of a version, in the file's order.
inline constexpr versionhistory::Fields<Version, 4, 1> kVersionFields{
    .texts = {{{"id", &Version::id}, {"label", &Version::label}, {"note", &Version::note}, {"code", &Version::code}}},
    .numbers = {{{"createdAt", &Version::createdAt}}}};
using History = versionhistory::History<Version, 4, 1>;

OrderedJson ToJson(const Version& version);

class Store {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit Store(layout::SceneDirs& scenes, Clock now = std::chrono::system_clock::now);

    // Oldest first; labels as stored.
    Result<std::vector<Version>> List(std::string_view scene);
    // Keeps code (which must hold more than white space) with the trimmed note, or "AI 优化版本".
    Result<Version> Create(std::string_view scene, std::string_view note, std::string_view code);
    // Drops every version with this id and returns the rest, relabelled.
    Result<std::vector<Version>> Delete(std::string_view scene, std::string_view id);

private:
    layout::SceneDirs& scenes_;
    Clock now_;
    History history_;
    std::mutex writes_;  // taken after a scene's lease, never before one
};

}  // namespace glyphwick::codeversions
