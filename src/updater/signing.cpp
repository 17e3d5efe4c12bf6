/*
 * Creates Ed25519 key pairs and detached manifest signatures with libsodium, passing keys and
 * signatures as base64 text. Each function initialises libsodium itself, so either may be called
 * first.
 */
#include "updater/signing.h"

#include <sodium.h>

#include "core/base64.h"
#include "core/text.h"

namespace glyphwick::updater {

Result<KeyPair> NewKeyPair() {
    if (sodium_init() < 0)
        return Fail("libsodium could not be initialised");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    KeyPair pair{base64::Encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk)),
                 base64::Encode(std::string_view(reinterpret_cast<char*>(sk), sizeof sk))};
    // The raw secret key is wiped from the stack once encoded; only its base64 copy in the pair
    // remains.
    sodium_memzero(sk, sizeof sk);
    return pair;
}

Result<std::string> SignManifest(std::string_view manifest, std::string_view secretKey) {
    if (sodium_init() < 0)
        return Fail("libsodium could not be initialised");
    auto sk = base64::Decode(text::TrimSpace(secretKey));
    // A decode failure and a wrong length are both refused, so passing the 32-byte public key by
    // mistake fails here.
    if (!sk || sk->size() != crypto_sign_SECRETKEYBYTES)
        return Fail("the secret key is not base64 of 64 bytes");
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                         reinterpret_cast<const unsigned char*>(sk->data()));
    sodium_memzero(sk->data(), sk->size());
    return base64::Encode(std::string_view(reinterpret_cast<char*>(signature), sizeof signature)) + "\n";
}

}  // namespace glyphwick::updater
