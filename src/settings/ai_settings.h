#pragma once
// The AI provider choice kept in config/ai-settings.json. The API key never reaches the disk in the
// clear: it is sealed for this user (platform/secrets); a plain key found in the file is read as it is
// and sealed at the next save. Thread-safe: loads read a file that is only ever replaced whole, and
// one lock keeps saves from interleaving.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/secrets/secrets.h"

namespace glyphwick::settings {

struct AIProviderSettings {
    std::string mode = "free";
    std::string url;
    std::string key;
    std::string model;

    bool operator==(const AIProviderSettings&) const = default;
};

// Surrounding white space removed from all four; a mode other than "free" becomes "custom".
AIProviderSettings normalizeAIProviderSettings(std::string_view mode, std::string_view url, std::string_view key,
                                               std::string_view model);

// The page's record: mode, url, key, model in this order.
OrderedJson ToJson(const AIProviderSettings& settings);
// Unknown keys are ignored; a missing or null key reads as empty, any other non-text is an error.
Result<AIProviderSettings> FromJson(const Json& record);

// What a load found. notice is set when the stored key could not be opened on this machine: the key
// then loads empty (never as its sealed text) and the file stays as it is until the user saves.
struct LoadedAISettings {
    AIProviderSettings settings;
    std::string notice;
};

// The message of such a load, shown to the user.
inline constexpr std::string_view kKeyUnreadableNotice =
    "已保存的 API KEY 无法在这台电脑上解开（设置可能来自另一台电脑，或本机的密钥文件已丢失），请在“AI模型服务商”中重新填写 KEY。";

class AIStore {
public:
    // keyFile is where this user's secret key lives (or why there is none: sealing then fails).
    AIStore(std::filesystem::path settingsPath, Result<std::filesystem::path> keyFile);

    // No file yields the default record; an unreadable or undecodable file is an error.
    Result<LoadedAISettings> Load() const;
    // Writes the normalised record with the key sealed, atomically and owner-only; returns the record
    // with the key in the clear, as the page keeps it.
    Result<AIProviderSettings> Save(const AIProviderSettings& settings);

private:
    Result<secrets::Vault> vault() const;
    Result<std::string> openKey(std::string_view sealed) const;

    std::filesystem::path path_;
    Result<std::filesystem::path> keyFile_;
    std::mutex saveMutex_;
};

}  // namespace glyphwick::settings
