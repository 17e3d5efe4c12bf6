#include "core/base64.h"

#include <sodium.h>

#include <fmt/format.h>

namespace glyphwick::base64 {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
}

std::size_t EncodedLength(std::size_t n) {
    return sodium_base64_encoded_len(n, kVariant) - 1;  // without the terminating NUL
}

void AppendEncoded(std::string& out, std::string_view data) {
    const std::size_t start = out.size();
    const std::size_t encoded = EncodedLength(data.size());
    // Written in place without zero-filling first; the encoder's terminating NUL lands on the
    // string's own terminator slot.
    out.resize_and_overwrite(start + encoded, [&](char* buf, std::size_t) {
        sodium_bin2base64(buf + start, encoded + 1, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                          kVariant);
        return start + encoded;
    });
}

std::string Encode(std::string_view data) {
    std::string out;
    AppendEncoded(out, data);
    return out;
}

Result<std::string> Decode(std::string_view text) {
    std::string out;
    std::size_t stopped = 0;
    int rc = 0;
    const std::size_t room = text.size() / 4 * 3 + 3;
    out.resize_and_overwrite(room, [&](char* buf, std::size_t) {
        std::size_t written = 0;
        const char* end = nullptr;
        rc = sodium_base642bin(reinterpret_cast<unsigned char*>(buf), room, text.data(), text.size(), "\r\n", &written,
                               &end, kVariant);
        stopped = end ? static_cast<std::size_t>(end - text.data()) : 0;
        return rc == 0 ? written : 0;
    });
    // The decoder stops at the first byte it cannot take; a clean run consumes the whole input.
    if (rc != 0 || stopped != text.size())
        return Fail(fmt::format("illegal base64 data at input byte {}", stopped));
    return out;
}

}  // namespace glyphwick::base64
