/*
 * Keeps code versions of each scene through a versionhistory::History, reading and writing the
 * scene's history file. Every operation first leases the scene directory. Create and Delete then
 * take writes_ and read the file under it, so their read-modify-write cycles cannot interleave.
 * Create stamps each version from the injected clock.
 */
#include "codeversions/code_versions.h"

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::codeversions {

namespace {

constexpr std::string_view kDefaultNote = "AI 优化版本";

constexpr std::string_view kReadFailure = "读取 AI 优化历史失败";

}  // namespace

OrderedJson ToJson(const Version& version) {
    // A temporary History with the same fields and message is built only to format one version.
    return History(kVersionFields, kReadFailure).ToJson(version);
}

Store::Store(layout::SceneDirs& scenes, Clock now)
    : scenes_(scenes), now_(std::move(now)), history_(kVersionFields, kReadFailure) {}

Result<std::vector<Version>> Store::List(std::string_view scene) {
    auto pinned = TRY(scenes_.LeaseScene(scene));
    return history_.Read(pinned.dir / kHistoryFile);
}

Result<Version> Store::Create(std::string_view scene, std::string_view note, std::string_view code) {
    // Whitespace-only code fails before any lease is taken or any file is touched.
    if (text::TrimSpace(code).empty())
        return Fail("版本代码为空，已取消保存");
    auto pinned = TRY(scenes_.LeaseScene(scene));
    const auto path = pinned.dir / kHistoryFile;
    std::lock_guard lock(writes_);
    // The read happens under the lock; otherwise two creations could each add to the same older
    // list and one version would be lost.
    auto versions = TRY(history_.Read(path));
    // The id and the millisecond time both come from one clock reading.
    auto stamp = versionhistory::StampOf(now_());
    std::string_view trimmed = text::TrimSpace(note);
    Version created{.id = std::move(stamp.id),
                    .label = {},
                    .note = std::string(trimmed.empty() ? kDefaultNote : trimmed),
                    .code = std::string(code),
                    .createdAt = stamp.millis};
    return history_.Add(path, std::move(versions), std::move(created));
}

Result<std::vector<Version>> Store::Delete(std::string_view scene, std::string_view id) {
    auto pinned = TRY(scenes_.LeaseScene(scene));
    const auto path = pinned.dir / kHistoryFile;
    std::lock_guard lock(writes_);
    // The history is read under the lock, just before the removal writes the rest back.
    return history_.Remove(path, TRY(history_.Read(path)), id);
}

}  // namespace glyphwick::codeversions
