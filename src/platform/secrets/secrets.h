#pragma once
// Per-user protection of small secrets (API keys) kept in files that may be copied elsewhere. A value
// is sealed with libsodium's secretbox under a key that only this user can read: a key file with mode
// 0600, made at the first sealing. A Windows port seals with the system's per-user protection instead.
// Thread-safe: nothing is cached, and the key file is created race-free also across processes.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::secrets {

// Starts every sealed value, so a file can hold sealed and plain values side by side. The version
// after the family name lets a later format be told apart; this one opens only its own.
inline constexpr std::string_view kSealedFamily = "glyphwick-sealed:";
inline constexpr std::string_view kSealedPrefix = "glyphwick-sealed:v1:";

// True for any version of the format, so a value this build cannot open is never taken for plain text.
bool IsSealed(std::string_view value);

// $XDG_CONFIG_HOME/glyphwick/secret.key when that variable holds an absolute path, else
// $HOME/.config/glyphwick/secret.key.
Result<std::filesystem::path> UserKeyPath();

class Vault {
public:
    explicit Vault(std::filesystem::path keyFile);

    // The sealed text of plain, creating the key file (and its folder, mode 0700) when missing.
    // An existing key file is used only when it is ours alone: a regular file, not a link, owned by
    // this user and neither readable nor writable by group or others. Any other is an error and is
    // left exactly as it is.
    Result<std::string> Seal(std::string_view plain) const;
    // The plain text of a sealed value. Never creates a key: a missing key file, one that is not ours
    // alone, a foreign key or a damaged value is an error.
    Result<std::string> Open(std::string_view sealed) const;

    const std::filesystem::path& KeyFile() const { return keyFile_; }

private:
    std::filesystem::path keyFile_;
};

}  // namespace glyphwick::secrets
