/*
 * Checks a published manifest in three stages. VerifyManifest proves its exact bytes were signed
 * by the Ed25519 key, and ParseManifest reads and validates the JSON fields. CheckNotExpired,
 * CheckNotOlder and Raise keep a replayed older manifest from taking effect. URLs are judged
 * through libcurl's URL parser rather than by string matching, and the signature address is
 * derived from the manifest's own.
 */
#include "updater/manifest.h"

#include <curl/curl.h>
#include <sodium.h>

#include <memory>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "updater/versions.h"

namespace glyphwick::updater {
namespace {

// Absent and null both read as an empty string, so optional fields need no special case;
// ParseManifest decides which empties fail. Any other non-text value is an error.
Result<std::string> textField(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return Fail(fmt::format("manifest field {} is not a text", text::Quote(key)));
    return it->get<std::string>();
}

std::string trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

Result<ReleaseArtifact> artifactField(const Json& manifest) {
    ReleaseArtifact artifact;
    auto it = manifest.find(kArtifactKey);
    // No entry for this platform yields an empty url, which ParseManifest then refuses through
    // IsHTTPSURL.
    if (it == manifest.end() || it->is_null())
        return artifact;
    if (!it->is_object())
        return Fail(fmt::format("manifest field {} is not an object", text::Quote(kArtifactKey)));
    artifact.url = TRY(textField(*it, "url"));
    artifact.sha256 = TRY(textField(*it, "sha256"));
    // An absent or null size leaves 0, meaning unknown. For example, 9223372036854775808 is
    // unsigned and above INT64_MAX, so it becomes -1, which ParseManifest's size check refuses.
    if (auto size = it->find("size"); size != it->end() && !size->is_null()) {
        if (!size->is_number_integer())
            return Fail("manifest field \"size\" is not an integer");
        // Sizes past the 64-bit range read as invalid, like a negative one.
        artifact.size = size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX
                            ? -1
                            : size->get<std::int64_t>();
    }
    return artifact;
}

}  // namespace

Result<PublicKey> DecodePublicKey(std::string_view text) {
    auto bytes = base64::Decode(text::TrimSpace(text));
    PublicKey key{};
    // Any decode failure, or a length other than 32 bytes, gives the same kNoPublicKey error.
    if (!bytes || bytes->size() != key.size())
        return Fail(std::string(kNoPublicKey));
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

Status VerifyManifest(std::string_view manifest, std::string_view signature, const PublicKey& key) {
    auto bytes = base64::Decode(text::TrimSpace(signature));
    // A malformed or wrong-length signature fails with the same message as one that does not
    // verify.
    if (!bytes || bytes->size() != crypto_sign_BYTES)
        return Fail(std::string(kSignatureInvalid));
    // sodium_init runs on every call; after the first it returns 1 without redoing work, and only
    // a negative value is failure.
    if (sodium_init() < 0)
        return Fail("libsodium could not be initialised");
    // The check runs over the bytes exactly as fetched, before any trimming or byte-order-mark
    // removal.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(bytes->data()),
                                    reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                    key.data()) != 0)
        return Fail(std::string(kSignatureInvalid));
    return {};
}

bool IsHTTPSURL(std::string_view url) {
    std::string text = trimmed(url);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme && host &&
              text::ToLowerAscii(scheme) == "https" && host[0] != '\0';
    curl_free(scheme);
    curl_free(host);
    return ok;
}

Result<std::string> SignatureURL(const std::string& manifest) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    char* path = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, manifest.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK)
        return Fail(std::string(kInsecureURL));
    std::string sigPath = std::string(path) + ".sig";
    curl_free(path);
    char* full = nullptr;
    if (curl_url_set(url.get(), CURLUPART_PATH, sigPath.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
        return Fail(std::string(kInsecureURL));
    std::string out(full);
    curl_free(full);
    return out;
}

bool IsSHA256Hex(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

Result<Manifest> ParseManifest(std::string_view bytes) {
    // The signature is checked over the raw bytes, mark included, before this runs, so dropping
    // the mark here does not alter what was verified.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    auto value = TRY(json::ParseBounded(bytes, 32));
    if (!value.is_object())
        return Fail("manifest is not a JSON object");
    Manifest manifest;
    // version and expires are trimmed before they are judged; notes and publishedAt are kept as
    // published.
    manifest.version = trimmed(TRY(textField(value, "version")));
    manifest.notes = TRY(textField(value, "notes"));
    manifest.publishedAt = TRY(textField(value, "publishedAt"));
    manifest.expires = trimmed(TRY(textField(value, "expires")));
    manifest.artifact = TRY(artifactField(value));
    if (!IsValidVersion(manifest.version))
        return Fail("更新描述包含无效版本号");
    if (manifest.expires.empty())
        return Fail(std::string(kNoExpiry));
    auto expiresAt = timefmt::ParseRFC3339(manifest.expires);
    if (!expiresAt)
        return Fail(std::string(kBadExpiry));
    manifest.expiresAt = *expiresAt;
    manifest.artifact.url = trimmed(manifest.artifact.url);
    if (!IsHTTPSURL(manifest.artifact.url))
        return Fail(std::string(kInsecureURL));
    manifest.artifact.sha256 = text::ToLowerAscii(text::TrimSpace(manifest.artifact.sha256));
    if (!IsSHA256Hex(manifest.artifact.sha256))
        return Fail("更新描述包含无效 SHA-256");
    // 0 passes as an unknown size; 600 MiB exceeds the 512 MiB ceiling and fails.
    if (manifest.artifact.size < 0 || static_cast<std::uint64_t>(manifest.artifact.size) > kMaxArtifactBytes)
        return Fail("更新描述包含无效文件大小");
    return manifest;
}

Status CheckNotExpired(const Manifest& manifest, std::chrono::system_clock::time_point now) {
    if (manifest.expiresAt <= now)
        return Fail(fmt::format("更新描述已于 {} 过期，可能是旧的更新描述被重放，已停止更新", manifest.expires));
    return {};
}

Status CheckNotOlder(const Manifest& manifest, const Highest& highest) {
    if (highest.version.empty())
        return {};
    // Equal versions go on to the expiry test. The same version signed with an earlier expiry than
    // the recorded one is refused, an equal expiry passes, and an unreadable recorded expiry lets
    // it through.
    int order = CompareVersions(manifest.version, highest.version);
    if (order < 0)
        return Fail(fmt::format("更新描述的版本 {} 低于此前已确认的版本 {}，可能是旧的更新描述被重放，已停止更新",
                                manifest.version, TrimVersion(highest.version)));
    auto seen = timefmt::ParseRFC3339(highest.expires);
    if (order == 0 && seen && manifest.expiresAt < *seen)
        return Fail(fmt::format("更新描述是版本 {} 较早的一份（有效期 {} 早于已确认的 {}），已停止更新", manifest.version,
                                manifest.expires, highest.expires));
    return {};
}

Highest Raise(const Highest& highest, const Manifest& manifest) {
    int order = highest.version.empty() ? 1 : CompareVersions(manifest.version, highest.version);
    auto seen = timefmt::ParseRFC3339(highest.expires);
    // The record moves to the manifest when its version is higher, or when the version is equal
    // and its expiry is later or the recorded one is unreadable. Example: {1.2.0, E} with a 1.3.0
    // manifest becomes {1.3.0, that manifest's expires}.
    if (order > 0 || (order == 0 && (!seen || manifest.expiresAt > *seen)))
        return Highest{manifest.version, manifest.expires};
    return highest;
}

}  // namespace glyphwick::updater
