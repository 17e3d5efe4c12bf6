/*
 * Holds the untyped helpers that every history type shares: reading the list file, formatting read
 * errors and labels, writing the list, and stamping new versions.
 */
#include "versionhistory/version_history.h"

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "platform/atomicfile/atomic_file.h"

namespace glyphwick::versionhistory {

namespace detail {

Result<std::vector<Json>> ReadList(const std::filesystem::path& path, std::string_view failure) {
    auto content = TRY(fs::ReadFileIfExists(path));
    // A missing or whitespace-only file is an empty history, not a parse error.
    if (!content || text::TrimSpace(*content).empty())
        return std::vector<Json>{};
    auto doc = json::Parse(*content);
    if (!doc)
        return Fail(fmt::format("{}: {}", failure, doc.error().Message()));
    if (doc->is_null())
        return std::vector<Json>{};
    if (!doc->is_array())
        return Fail(fmt::format("{}: the history is not a list", failure));
    return doc->get<std::vector<Json>>();
}

Error FieldError(std::string_view failure, std::size_t index, std::string_view key, std::string_view want) {
    // Indexes are shown counting from 1, so the first record reads "version 1".
    return Error(fmt::format("{}: version {}: {} is not {}", failure, index + 1, key, want));
}

Error NotAnObject(std::string_view failure, std::size_t index) {
    return Error(fmt::format("{}: version {} is not an object", failure, index + 1));
}

Status WriteList(const std::filesystem::path& path, const OrderedJson& list) {
    TRY(fs::CreateDirectories(path.parent_path()));
    return atomicfile::Write(path, json::Dump(list, true), std::filesystem::perms(0644));
}

// Positions are zero-padded to two digits, so 3 gives 版本03.
std::string Label(std::size_t position) { return fmt::format("版本{:02d}", position); }

}  // namespace detail

Stamp StampOf(std::chrono::system_clock::time_point at) {
    auto since = at.time_since_epoch();
    // Both values come from one time point, so they agree; 1.5 seconds past the epoch gives id
    // "1500000000" and millis 1500.
    return Stamp{std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()),
                 std::chrono::duration_cast<std::chrono::milliseconds>(since).count()};
}

}  // namespace glyphwick::versionhistory
