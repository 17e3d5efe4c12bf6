#pragma once
// SHA-256 over a stream of pieces, as lower-case hex: how downloads and staged copies are checked.
// One object per stream; not thread-safe.

#include <sodium.h>

#include <string>
#include <string_view>

namespace glyphwick::updater {

class Sha256 {
public:
    Sha256();
    void Update(std::string_view data);
    // Ends the stream: call once.
    std::string HexDigest();

private:
    crypto_hash_sha256_state state_;
};

}  // namespace glyphwick::updater
