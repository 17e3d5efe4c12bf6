// Content sniffing after the WHATWG MIME Sniffing standard, "rules for identifying an unknown MIME
// type", with the sniff-scriptable flag set (nothing here runs what it recognises).

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/mediatypes/mediatypes.h"

namespace glyphwick::mediatypes {

namespace {

using Bytes = std::basic_string_view<std::uint8_t>;

// Every check below sees at most this many leading bytes, so a signature or a control byte further
// into the content cannot change the result.
constexpr std::size_t kHeaderLimit = 512;

// With Whitespace, leading bytes accepted by isWhitespaceByte are passed over before the pattern
// is compared; with None the pattern must start at byte 0.
enum class Skip { None, Whitespace };

struct Pattern {
    std::string_view bytes;  // "\x??" escapes; a TT placeholder is checked separately
    // One mask byte per pattern byte: each input byte is ANDed with its mask byte before the
    // comparison, and a 0x00 mask byte lets any input byte through as long as the pattern byte
    // there is zero too. The mask must be at least as long as bytes.
    std::string_view mask;
    Skip skip;
    std::string_view type;
    bool tagTerminated = false;  // followed by a space or '>'
};

// Tab, line feed, form feed, carriage return and space; vertical tab 0x0B is not among them.
bool isWhitespaceByte(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
bool isTagTerminatingByte(std::uint8_t b) { return b == 0x20 || b == 0x3E; }
// Bytes 0x00 to 0x08, 0x0B, 0x0E to 0x1A and 0x1C to 0x1F, so tab, line feed, form feed, carriage
// return and 0x1B do not count as binary.
bool isBinaryDataByte(std::uint8_t b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// The pattern is compared at offset s, which is 0 or the first byte after leading whitespace;
// empty input, or input that ends inside the pattern, never matches.
bool matches(Bytes input, const Pattern& p) {
    std::size_t s = 0;
    if (p.skip == Skip::Whitespace)
        while (s < input.size() && isWhitespaceByte(input[s]))
            ++s;
    // needed includes the terminating byte, so "<P" needs three bytes: "<p>" matches, but "<p" as
    // the last two bytes of the header does not.
    std::size_t needed = p.bytes.size() + (p.tagTerminated ? 1 : 0);
    // The second test bounds the bytes left after skipping: "    <HTML>" is 10 bytes, s is 4, and
    // the 6 remaining bytes cover the 5 pattern bytes plus a terminator.
    if (input.size() < needed || input.size() - s < needed)
        return false;
    for (std::size_t i = 0; i < p.bytes.size(); ++i, ++s)
        if ((input[s] & static_cast<std::uint8_t>(p.mask[i])) != static_cast<std::uint8_t>(p.bytes[i]))
            return false;
    // s now points just past the pattern and lies inside the input because of needed; this check
    // keeps "<B" from matching "<BODY>", so that input reaches its own pattern later in the table.
    return !p.tagTerminated || isTagTerminatingByte(input[s]);
}

// Letters compare without regard to case (mask 0xDF); the other bytes exactly.
constexpr std::string_view kDoctypeMask{"\xFF\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xFF\xDF\xDF\xDF\xDF"};
constexpr std::string_view kTagMask{"\xFF\xDF\xDF\xDF\xDF\xDF\xDF"};
constexpr std::string_view kH1Mask{"\xFF\xDF\xFF"};
constexpr std::string_view kExact{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"};
// Its four 0x00 bytes let any value through at offsets 4 to 7. The length is given explicitly
// because a string_view built from a literal alone stops at its first NUL.
constexpr std::string_view kRiffMask{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 14};
// Only the first two bytes are compared, but the pattern is four bytes long, so the input must
// still hold at least four bytes.
constexpr std::string_view kBomMask{"\xFF\xFF\x00\x00", 4};
// Only the first three bytes are compared, again with four bytes required.
constexpr std::string_view kUtf8BomMask{"\xFF\xFF\xFF\x00", 4};

// '<' is compared exactly and the following letters without regard to case; the mask has 7 bytes,
// so names up to that length fit.
constexpr Pattern tag(std::string_view name) {
    return {name, kTagMask.substr(0, name.size()), Skip::Whitespace, "text/html", true};
}

// SniffType tries this table first; in every table the patterns are tried in order and the first
// match wins.
const std::array kScriptable{
    Pattern{"<!DOCTYPE HTML", kDoctypeMask, Skip::Whitespace, "text/html", true},
    tag("<HTML"), tag("<HEAD"), tag("<SCRIPT"), tag("<IFRAME"),
    Pattern{"<H1", kH1Mask, Skip::Whitespace, "text/html", true},
    tag("<DIV"), tag("<FONT"), tag("<TABLE"), tag("<A"), tag("<STYLE"), tag("<TITLE"), tag("<B"),
    tag("<BODY"), tag("<BR"), tag("<P"),
    Pattern{"<!--", kExact.substr(0, 4), Skip::Whitespace, "text/html", true},
    Pattern{"<?xml", kExact.substr(0, 5), Skip::Whitespace, "text/xml"},
    Pattern{"%PDF-", kExact.substr(0, 5), Skip::None, "application/pdf"},
};

// Tried after the markup table: content beginning with one of these sequences is reported as its
// type even if control bytes follow.
const std::array kPlain{
    Pattern{"%!PS-Adobe-", kExact.substr(0, 11), Skip::None, "application/postscript"},
    Pattern{{"\xFE\xFF\x00\x00", 4}, kBomMask, Skip::None, "text/plain"},
    Pattern{{"\xFF\xFE\x00\x00", 4}, kBomMask, Skip::None, "text/plain"},
    Pattern{{"\xEF\xBB\xBF\x00", 4}, kUtf8BomMask, Skip::None, "text/plain"},
};

const std::array kImages{
    Pattern{{"\x00\x00\x01\x00", 4}, kExact.substr(0, 4), Skip::None, "image/x-icon"},
    Pattern{{"\x00\x00\x02\x00", 4}, kExact.substr(0, 4), Skip::None, "image/x-icon"},
    Pattern{"BM", kExact.substr(0, 2), Skip::None, "image/bmp"},
    Pattern{"GIF87a", kExact.substr(0, 6), Skip::None, "image/gif"},
    Pattern{"GIF89a", kExact.substr(0, 6), Skip::None, "image/gif"},
    Pattern{{"RIFF\x00\x00\x00\x00WEBPVP", 14}, kRiffMask, Skip::None, "image/webp"},
    Pattern{"\x89PNG\r\n\x1A\n", kExact.substr(0, 8), Skip::None, "image/png"},
    Pattern{"\xFF\xD8\xFF", kExact.substr(0, 3), Skip::None, "image/jpeg"},
};

const std::array kAudioVideo{
    Pattern{{"FORM\x00\x00\x00\x00" "AIFF", 12}, kRiffMask.substr(0, 12), Skip::None, "audio/aiff"},
    Pattern{"ID3", kExact.substr(0, 3), Skip::None, "audio/mpeg"},
    Pattern{{"OggS\x00", 5}, kExact.substr(0, 5), Skip::None, "application/ogg"},
    Pattern{{"MThd\x00\x00\x00\x06", 8}, kExact.substr(0, 8), Skip::None, "audio/midi"},
    Pattern{{"RIFF\x00\x00\x00\x00" "AVI ", 12}, kRiffMask.substr(0, 12), Skip::None, "video/avi"},
    Pattern{{"RIFF\x00\x00\x00\x00WAVE", 12}, kRiffMask.substr(0, 12), Skip::None, "audio/wave"},
};

const std::array kArchives{
    Pattern{"\x1F\x8B\x08", kExact.substr(0, 3), Skip::None, "application/x-gzip"},
    Pattern{"PK\x03\x04", kExact.substr(0, 4), Skip::None, "application/zip"},
    Pattern{{"Rar!\x1A\x07\x00", 7}, kExact.substr(0, 7), Skip::None, "application/x-rar-compressed"},
};

// Returns the type of the first matching pattern, or an empty view, which SniffType takes as a
// sign to try the next check.
template <std::size_t N>
std::string_view firstMatch(Bytes input, const std::array<Pattern, N>& table) {
    for (const auto& p : table)
        if (matches(input, p))
            return p.type;
    return {};
}

// Reads the first box: a big-endian 32-bit size, "ftyp" at offset 4, then "mp4" at offset 8 or at
// any 4-byte step from offset 16 up to the end of the box.
bool isMp4(Bytes seq) {
    if (seq.size() < 12)
        return false;
    std::uint32_t boxSize = (std::uint32_t(seq[0]) << 24) | (std::uint32_t(seq[1]) << 16) |
                            (std::uint32_t(seq[2]) << 8) | std::uint32_t(seq[3]);
    // A size larger than the header holds, or one that is not a multiple of 4, is refused; a size
    // of 0 passes here, but the brand loop below then runs no steps.
    if (seq.size() < boxSize || boxSize % 4 != 0)
        return false;
    // Also checks that s fits inside seq at offset i, so a brand near the end of the header is
    // never read past it.
    auto at = [&](std::size_t i, std::string_view s) {
        return i + s.size() <= seq.size() && Bytes(seq.data() + i, s.size()) == Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    if (!at(4, "ftyp"))
        return false;
    if (at(8, "mp4"))
        return true;
    // With a box size of 24 and "isom" at offset 8, offsets 16 and 20 are tried; offset 12 is
    // never examined.
    for (std::size_t read = 16; read < boxSize; read += 4)
        if (at(read, "mp4"))
            return true;
    return false;
}

// Length of the EBML variable-size integer starting at seq[i]: one more than its leading zero bits.
std::size_t vintSize(Bytes seq, std::size_t i) {
    // At most 8, which a 0x00 byte gives. 0x81 gives 1, 0x42 gives 2 and 0x1A gives 4. The caller
    // must ensure i < seq.size().
    std::size_t size = 1;
    for (std::uint8_t mask = 0x80; size < 8 && !(seq[i] & mask); mask >>= 1)
        ++size;
    return size;
}

// After four fixed leading bytes, scans offsets 4 to 37 for the two-byte id 0x42 0x82, skips the
// size field that follows, and accepts when the bytes after any NUL padding read "webm".
bool isWebm(Bytes seq) {
    const std::size_t length = seq.size();
    if (length < 4 || seq[0] != 0x1A || seq[1] != 0x45 || seq[2] != 0xDF || seq[3] != 0xA3)
        return false;
    for (std::size_t iter = 4; iter < length && iter < 38; ++iter) {
        if (iter + 1 >= length || seq[iter] != 0x42 || seq[iter + 1] != 0x82)
            continue;
        iter += 2;
        if (iter >= length)
            return false;
        // This can move iter past length; the test below catches that. If the string is not
        // "webm", the loop's increment resumes scanning from here.
        iter += vintSize(seq, iter);
        if (iter + 4 >= length)
            return false;
        // The DocType string may be padded with leading NUL bytes.
        std::size_t s = iter;
        while (s < length && seq[s] == 0)
            ++s;
        if (s + 4 <= length && seq[s] == 'w' && seq[s + 1] == 'e' && seq[s + 2] == 'b' && seq[s + 3] == 'm')
            return true;
    }
    return false;
}

// version and pad hold raw bit fields, freq is already in hertz, and bitrateIndex indexes the rate
// tables in isMp3WithoutId3.
struct Mp3Header {
    bool valid = false;
    std::uint32_t version = 0, bitrateIndex = 0, freq = 0, pad = 0;
};

Mp3Header mp3Header(Bytes seq, std::size_t s) {
    static constexpr std::array<std::uint32_t, 3> kSampleRates{44100, 48000, 32000};
    Mp3Header h;
    // The four bytes starting at s must exist, byte s must be 0xFF and the top three bits of s+1
    // must be set; otherwise valid stays false.
    if (seq.size() < s + 4 || seq[s] != 0xFF || (seq[s + 1] & 0xE0) != 0xE0)
        return h;
    std::uint32_t layer = (seq[s + 1] & 0x06) >> 1;
    std::uint32_t bitrate = (seq[s + 2] & 0xF0) >> 4;
    std::uint32_t sampleRate = (seq[s + 2] & 0x0C) >> 2;
    // Bitrate index 15 and sample-rate index 3 are refused, which also keeps the kSampleRates
    // lookup in range; because 4 - layer must equal 3, only a layer field of 1 passes.
    if (layer == 0 || bitrate == 15 || sampleRate == 3 || 4 - layer != 3)
        return h;
    h.valid = true;
    h.version = (seq[s + 1] & 0x18) >> 3;
    h.bitrateIndex = bitrate;
    h.freq = kSampleRates[sampleRate];
    h.pad = (seq[s + 2] & 0x02) >> 1;
    return h;
}

// Two consecutive frame headers, the second where the first frame's size says it starts.
bool isMp3WithoutId3(Bytes seq) {
    static constexpr std::array<std::uint32_t, 15> kMp3Rates{0,      32000,  40000,  48000,  56000,
                                                             64000,  80000,  96000,  112000, 128000,
                                                             160000, 192000, 224000, 256000, 320000};
    static constexpr std::array<std::uint32_t, 15> kMp25Rates{0,     8000,  16000, 24000,  32000,
                                                              40000, 48000, 56000, 64000,  80000,
                                                              96000, 112000, 128000, 144000, 160000};
    auto first = mp3Header(seq, 0);
    if (!first.valid)
        return false;
    // An odd version value selects the lower table; mp3Header limits the index to 0 to 14.
    std::uint32_t bitrate = (first.version & 0x01) ? kMp25Rates[first.bitrateIndex] : kMp3Rates[first.bitrateIndex];
    std::uint32_t scale = first.version == 1 ? 72 : 144;
    // Frame length in bytes: for version 2, index 9 (128000) at 44100 Hz without padding, 128000 *
    // 144 / 44100 gives 417, so the second header is looked for at offset 417. Index 0 gives 0,
    // which the next test refuses.
    std::size_t skipped = bitrate * scale / first.freq + (first.pad ? 1 : 0);
    if (skipped < 4 || skipped > seq.size())
        return false;
    return mp3Header(seq, skipped).valid;
}

}  // namespace

// Runs the checks in a fixed order and stops at the first that recognises something: markup and
// PDF, text markers, images, audio and video signatures, MP4, WebM, bare MP3 frames, then
// archives. If none does, a binary byte gives application/octet-stream and otherwise text/plain;
// empty content therefore comes out as text/plain.
std::string_view SniffType(std::string_view content) {
    // Views the bytes as unsigned, so comparisons with values above 0x7F work, without copying
    // content.
    Bytes header(reinterpret_cast<const std::uint8_t*>(content.data()), std::min(content.size(), kHeaderLimit));
    if (auto type = firstMatch(header, kScriptable); !type.empty())
        return type;
    if (auto type = firstMatch(header, kPlain); !type.empty())
        return type;
    if (auto type = firstMatch(header, kImages); !type.empty())
        return type;
    if (auto type = firstMatch(header, kAudioVideo); !type.empty())
        return type;
    if (isMp4(header))
        return "video/mp4";
    if (isWebm(header))
        return "video/webm";
    if (isMp3WithoutId3(header))
        return "audio/mpeg";
    if (auto type = firstMatch(header, kArchives); !type.empty())
        return type;
    for (std::uint8_t b : header)
        if (isBinaryDataByte(b))
            return "application/octet-stream";
    return "text/plain";
}

}  // namespace glyphwick::mediatypes
