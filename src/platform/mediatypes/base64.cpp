#include "platform/mediatypes/base64.h"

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
    std::size_t start = out.size();
    std::size_t withNul = EncodedLength(data.size()) + 1;
    // The encoder writes a terminating NUL; room for it is made and then given back.
    out.resize(start + withNul);
    sodium_bin2base64(out.data() + start, withNul, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                      kVariant);
    out.pop_back();
}

std::string Encode(std::string_view data) {
    std::string out;
    AppendEncoded(out, data);
    return out;
}

Result<std::string> Decode(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t written = 0;
    const char* end = nullptr;
    int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                               "\r\n", &written, &end, kVariant);
    std::size_t stopped = end ? static_cast<std::size_t>(end - text.data()) : 0;
    // The decoder stops at the first byte it cannot take; a clean run consumes the whole input.
    if (rc != 0 || stopped != text.size())
        return Fail(fmt::format("illegal base64 data at input byte {}", stopped));
    out.resize(written);
    return out;
}

}  // namespace glyphwick::base64
