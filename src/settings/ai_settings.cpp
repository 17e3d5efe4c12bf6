/*
 * Loads and saves the AI provider record as a JSON file, keeping the key sealed on disk. Both Load
 * and Save pass the record through normalizeAIProviderSettings. Load reads the file, decodes it
 * with FromJson, normalises it, and opens a sealed key through a vault built from keyFile_. Save
 * seals any non-empty key under saveMutex_ and replaces the file atomically with owner-only
 * permissions.
 */
#include "settings/ai_settings.h"

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "platform/atomicfile/atomic_file.h"

namespace glyphwick::settings {

namespace stdfs = std::filesystem;

AIProviderSettings normalizeAIProviderSettings(std::string_view mode, std::string_view url, std::string_view key,
                                               std::string_view model) {
    // Trimmed before the comparison, so " free " counts as "free". The match is exact: "Free"
    // becomes "custom".
    mode = text::TrimSpace(mode);
    return AIProviderSettings{
        .mode = mode == "free" ? "free" : "custom",
        .url = std::string(text::TrimSpace(url)),
        .key = std::string(text::TrimSpace(key)),
        .model = std::string(text::TrimSpace(model)),
    };
}

namespace {

AIProviderSettings normalized(const AIProviderSettings& s) {
    return normalizeAIProviderSettings(s.mode, s.url, s.key, s.model);
}

// An absent or null field leaves out untouched, so it keeps whatever the caller set before.
Status readText(const Json& record, const char* name, std::string& out) {
    auto it = record.find(name);
    if (it == record.end() || it->is_null())
        return {};
    if (!it->is_string())
        return Fail(fmt::format("decode AI settings: {} is not a string", name));
    out = it->get<std::string>();
    return {};
}

}  // namespace

OrderedJson ToJson(const AIProviderSettings& settings) {
    OrderedJson out = OrderedJson::object();
    out["mode"] = settings.mode;
    out["url"] = settings.url;
    out["key"] = settings.key;
    out["model"] = settings.model;
    return out;
}

Result<AIProviderSettings> FromJson(const Json& record) {
    if (!record.is_object())
        return Fail("decode AI settings: the record is not an object");
    AIProviderSettings out;
    // This overrides the struct's "free" default, so a record without a mode reads as empty and
    // normalisation then makes it "custom". For example, {"url":"x"} loads with mode "custom".
    out.mode.clear();
    TRY(readText(record, "mode", out.mode));
    TRY(readText(record, "url", out.url));
    TRY(readText(record, "key", out.key));
    TRY(readText(record, "model", out.model));
    return out;
}

AIStore::AIStore(stdfs::path settingsPath, Result<stdfs::path> keyFile)
    : path_(std::move(settingsPath)), keyFile_(std::move(keyFile)) {}

// With no key file, both sealing and opening fail with the reason stored at construction.
Result<secrets::Vault> AIStore::vault() const {
    if (!keyFile_)
        return Fail(keyFile_.error());
    return secrets::Vault(*keyFile_);
}

Result<std::string> AIStore::openKey(std::string_view sealed) const {
    return TRY(vault()).Open(sealed);
}

Result<LoadedAISettings> AIStore::Load() const {
    // A missing file gives no content, not an error, and loads the default record.
    auto content = TRY(fs::ReadFileIfExists(path_));
    if (!content)
        return LoadedAISettings{};
    auto doc = json::Parse(*content);
    if (!doc)
        return Fail(Error::Wrap("decode AI settings", doc.error()));
    auto stored = TRY(FromJson(*doc));
    LoadedAISettings loaded;
    loaded.settings = normalized(stored);
    auto& key = loaded.settings.key;
    // Only text that IsSealed recognises is opened; a plain key passes through unchanged.
    if (secrets::IsSealed(key)) {
        auto opened = openKey(key);
        if (opened) {
            key = std::move(*opened);
        } else {
            // The sealed text is dropped, never shown as the key, and the notice carries the open
            // error's message.
            key.clear();
            loaded.notice = fmt::format("{}（{}）", kKeyUnreadableNotice, opened.error().Message());
        }
    }
    return loaded;
}

Result<AIProviderSettings> AIStore::Save(const AIProviderSettings& settings) {
    auto record = normalized(settings);
    // The lock covers sealing and writing, so two saves cannot interleave their writes.
    std::lock_guard lock(saveMutex_);
    auto stored = record;
    // An empty key needs no vault, so it saves even when keyFile_ holds an error.
    if (!stored.key.empty())
        stored.key = TRY(TRY(vault()).Seal(record.key));
    TRY(fs::CreateDirectories(path_.parent_path()));
    TRY(atomicfile::Write(path_, json::Dump(ToJson(stored)), stdfs::perms(0600)));
    return record;
}

}  // namespace glyphwick::settings
