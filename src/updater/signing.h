#pragma once
// Making release keys and signing manifests: what the release tool and the tests' update host do.
// Thread-safe.

#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::updater {

struct KeyPair {
    std::string publicKey;  // base64 of 32 bytes: the build setting
    std::string secretKey;  // base64 of libsodium's 64-byte secret key: kept by whoever publishes
};

Result<KeyPair> NewKeyPair();
// The detached Ed25519 signature of the exact bytes, base64 with a final line feed: the ".sig" file.
Result<std::string> SignManifest(std::string_view manifest, std::string_view secretKey);

}  // namespace glyphwick::updater
