#include "core/base64.h"

#include <sodium.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace glyphwick::base64 {

namespace {

// Decoding goes through libsodium for its exact reporting of the first bad byte.
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two characters for every 12 bits: half the lookups of a table of single characters, and 8 KiB
// stay in the first-level cache.
constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return pairs;
}();

inline char* putPair(char* out, std::uint32_t bits12) {
    std::memcpy(out, kPairs[bits12].data(), 2);
    return out + 2;
}

// Encodes n bytes into out, which has room for EncodedLength(n) characters.
void encodeInto(char* out, const unsigned char* in, std::size_t n) {
    std::size_t i = 0;
    // Six bytes at a time through one 64-bit load; the load reads two bytes beyond them, so it
    // stops while eight remain.
    for (; i + 8 <= n; i += 6) {
        std::uint64_t word = 0;
        std::memcpy(&word, in + i, 8);
        word = std::byteswap(word) >> 16;  // the six bytes, first byte highest
        out = putPair(out, static_cast<std::uint32_t>(word >> 36) & 0xFFF);
        out = putPair(out, static_cast<std::uint32_t>(word >> 24) & 0xFFF);
        out = putPair(out, static_cast<std::uint32_t>(word >> 12) & 0xFFF);
        out = putPair(out, static_cast<std::uint32_t>(word) & 0xFFF);
    }
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        out = putPair(out, v >> 12);
        out = putPair(out, v & 0xFFF);
    }
    if (const std::size_t rest = n - i; rest > 0) {
        const std::uint32_t v = std::uint32_t(in[i]) << 16 | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        out = putPair(out, v >> 12);
        out[0] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[1] = '=';
    }
}

}  // namespace

std::size_t EncodedLength(std::size_t n) { return (n + 2) / 3 * 4; }

void AppendEncoded(std::string& out, std::string_view data) {
    const std::size_t start = out.size();
    const std::size_t encoded = EncodedLength(data.size());
    // Written in place without zero-filling first.
    out.resize_and_overwrite(start + encoded, [&](char* buf, std::size_t) {
        encodeInto(buf + start, reinterpret_cast<const unsigned char*>(data.data()), data.size());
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
