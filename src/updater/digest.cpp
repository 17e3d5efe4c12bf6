/*
 * Wraps libsodium's incremental SHA-256. The constructor starts the state, Update feeds it pieces,
 * and HexDigest finishes it.
 */
#include "updater/digest.h"

namespace glyphwick::updater {

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

void Sha256::Update(std::string_view data) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string Sha256::HexDigest() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    // 32 digest bytes become 64 hex digits, plus the terminating NUL.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace glyphwick::updater
