#include "codeversions/code_versions.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/atomicfile/atomic_file.h"
#include "core/fs.h"
#include "core/text.h"

namespace glyphwick::codeversions {

namespace {

constexpr std::string_view kDefaultNote = "AI 优化版本";

Error readFailure(std::string_view cause) { return Error(fmt::format("读取 AI 优化历史失败: {}", cause)); }

Result<Version> versionFromJson(const Json& item, std::size_t index) {
    if (!item.is_object())
        return Fail(readFailure(fmt::format("version {} is not an object", index + 1)));
    Version v;
    for (auto [key, field] : {std::pair{"id", &v.id}, {"label", &v.label}, {"note", &v.note}, {"code", &v.code}}) {
        auto it = item.find(key);
        if (it == item.end() || it->is_null())
            continue;
        if (!it->is_string())
            return Fail(readFailure(fmt::format("version {}: {} is not a string", index + 1, key)));
        *field = it->get<std::string>();
    }
    if (auto it = item.find("createdAt"); it != item.end() && !it->is_null()) {
        if (!it->is_number_integer())
            return Fail(readFailure(fmt::format("version {}: createdAt is not an integer", index + 1)));
        v.createdAt = it->get<std::int64_t>();
    }
    return v;
}

Result<std::vector<Version>> readHistory(const std::filesystem::path& path) {
    auto content = TRY(fs::ReadFileIfExists(path));
    if (!content || text::TrimSpace(*content).empty())
        return std::vector<Version>{};
    auto doc = json::Parse(*content);
    if (!doc)
        return Fail(readFailure(doc.error().Message()));
    if (doc->is_null())
        return std::vector<Version>{};
    if (!doc->is_array())
        return Fail(readFailure("the history is not a list"));
    std::vector<Version> versions;
    versions.reserve(doc->size());
    for (std::size_t i = 0; i < doc->size(); ++i)
        versions.push_back(TRY(versionFromJson((*doc)[i], i)));
    return versions;
}

void sortByCreation(std::vector<Version>& versions) {
    std::stable_sort(versions.begin(), versions.end(),
                     [](const Version& a, const Version& b) { return a.createdAt < b.createdAt; });
}

void relabel(std::vector<Version>& versions) {
    sortByCreation(versions);
    for (std::size_t i = 0; i < versions.size(); ++i)
        versions[i].label = fmt::format("版本{:02d}", i + 1);
}

// Replaced as a whole, so a failed write leaves the previous history readable.
Status writeHistory(const std::filesystem::path& path, std::vector<Version>& versions) {
    relabel(versions);
    OrderedJson doc = OrderedJson::array();
    for (const auto& v : versions)
        doc.push_back(ToJson(v));
    return atomicfile::Write(path, json::Dump(doc, true), std::filesystem::perms(0644));
}

}  // namespace

OrderedJson ToJson(const Version& version) {
    OrderedJson out;
    out["id"] = version.id;
    out["label"] = version.label;
    out["note"] = version.note;
    out["code"] = version.code;
    out["createdAt"] = version.createdAt;
    return out;
}

Store::Store(layout::SceneDirs& scenes, Clock now) : scenes_(scenes), now_(std::move(now)) {}

Result<std::vector<Version>> Store::List(std::string_view scene) {
    auto pinned = TRY(scenes_.LeaseScene(scene));
    auto versions = TRY(readHistory(pinned.dir / kHistoryFile));
    sortByCreation(versions);
    return versions;
}

Result<Version> Store::Create(std::string_view scene, std::string_view note, std::string_view code) {
    if (text::TrimSpace(code).empty())
        return Fail("版本代码为空，已取消保存");
    auto pinned = TRY(scenes_.LeaseScene(scene));
    const auto path = pinned.dir / kHistoryFile;
    std::lock_guard lock(writes_);
    auto versions = TRY(readHistory(path));

    auto since = now_().time_since_epoch();
    Version created;
    created.id = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    created.createdAt = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    std::string_view trimmed = text::TrimSpace(note);
    created.note = std::string(trimmed.empty() ? kDefaultNote : trimmed);
    created.code = std::string(code);

    versions.push_back(created);
    if (versions.size() > kMaxVersions)
        versions.erase(versions.begin(), versions.end() - kMaxVersions);
    TRY(fs::CreateDirectories(pinned.dir));
    TRY(writeHistory(path, versions));

    // Sorting may have moved it (a clock set back); the label is the one it bears in the file.
    auto it = std::find_if(versions.rbegin(), versions.rend(), [&](const Version& v) {
        return v.id == created.id && v.createdAt == created.createdAt && v.code == created.code;
    });
    return *it;
}

Result<std::vector<Version>> Store::Delete(std::string_view scene, std::string_view id) {
    auto pinned = TRY(scenes_.LeaseScene(scene));
    const auto path = pinned.dir / kHistoryFile;
    std::lock_guard lock(writes_);
    auto versions = TRY(readHistory(path));
    std::erase_if(versions, [&](const Version& v) { return v.id == id; });
    TRY(fs::CreateDirectories(pinned.dir));
    TRY(writeHistory(path, versions));
    return versions;
}

}  // namespace glyphwick::codeversions
