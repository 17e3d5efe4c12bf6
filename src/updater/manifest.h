#pragma once
// The published release description: its signature, its fields and their rules. Pure functions,
// thread-safe.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::updater {

inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxArtifactBytes = 512ull << 20;
// The manifest key of this platform's build.
inline constexpr std::string_view kArtifactKey = "linux";

inline constexpr std::string_view kInsecureURL = "更新地址必须使用 HTTPS";
inline constexpr std::string_view kSignatureMissing = "更新描述缺少签名，已停止更新";
inline constexpr std::string_view kSignatureInvalid = "更新描述的签名无效，可能已被篡改，已停止更新";
inline constexpr std::string_view kNoPublicKey = "此版本没有配置更新签名公钥，无法检查更新";
inline constexpr std::string_view kNoManifestURL = "此版本没有配置更新地址，无法检查更新";
inline constexpr std::string_view kNoExpiry = "更新描述缺少有效期，已停止更新";
inline constexpr std::string_view kBadExpiry = "更新描述的有效期无效，已停止更新";

struct ReleaseArtifact {
    std::string url;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::int64_t size = 0;  // 0: unknown
};

struct Manifest {
    std::string version;  // trimmed, as published (a leading "v" kept)
    std::string notes;
    std::string publishedAt;
    std::string expires;  // RFC 3339, as published: a replayed manifest stops working after it
    std::chrono::system_clock::time_point expiresAt;
    ReleaseArtifact artifact;  // this platform's build
};

// The newest release a verified manifest has named, with that manifest's expiry. It only ever rises,
// so an older manifest replayed with its valid signature cannot take "latest" (or a download) back.
struct Highest {
    std::string version;  // empty: none seen yet
    std::string expires;
};

using PublicKey = std::array<unsigned char, 32>;

// A public key as the release tool prints it: standard base64 of 32 bytes.
Result<PublicKey> DecodePublicKey(std::string_view text);
// Checks the detached Ed25519 signature (standard base64 of 64 bytes, surrounding white space allowed)
// over the manifest's exact bytes. Anything but a valid signature by key fails with kSignatureInvalid.
Status VerifyManifest(std::string_view manifest, std::string_view signature, const PublicKey& key);

// The trimmed text parses as a URL with the scheme "https" (any case) and a host.
bool IsHTTPSURL(std::string_view url);
// The signature lies beside the manifest: the same address with ".sig" added to its path.
Result<std::string> SignatureURL(const std::string& manifestURL);

// Decodes a manifest (a leading UTF-8 byte-order mark dropped, unknown keys ignored) and checks its
// version, expiry, this platform's address, SHA-256 and size.
Result<Manifest> ParseManifest(std::string_view bytes);

// A manifest past its expiry at now is refused, whatever its signature.
Status CheckNotExpired(const Manifest& manifest, std::chrono::system_clock::time_point now);
// A manifest naming a version below the highest seen, or the same version with an earlier expiry (an
// older signing of it), is refused.
Status CheckNotOlder(const Manifest& manifest, const Highest& highest);
// The highest after accepting manifest (unchanged when it is not higher).
Highest Raise(const Highest& highest, const Manifest& manifest);

bool IsSHA256Hex(std::string_view text);

}  // namespace glyphwick::updater
