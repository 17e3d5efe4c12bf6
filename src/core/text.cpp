/*
 * Decodes UTF-8 strictly: overlong forms, surrogates, values past U+10FFFF and truncated sequences
 * are rejected one byte at a time. TrimSpace, Quote and CleanFileName are built on DecodeUtf8 and
 * IsSpace, and invalid bytes are never trimmed, only escaped by Quote.
 */
#include "core/text.h"

#include <fmt/format.h>

namespace glyphwick::text {

bool IsSpace(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The range takes in the eleven code points U+2000 to U+200A.
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

Decoded DecodeUtf8(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // pos must be less than s.size(); the first byte is read unchecked.
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80)
        return {b0, 1, true};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte sets the length and the first payload bits; min is the smallest code point
    // that needs that length, so C0 80 (value 0) is refused as overlong.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return {0xFFFD, 1, false};
    // A sequence cut off by the end of s is invalid.
    if (pos + len > s.size())
        return {0xFFFD, 1, false};
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80)
            return {0xFFFD, 1, false};
        // For C3 A9: (0x03 << 6) | 0x29 gives 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses values past U+10FFFF and the surrogates U+D800 to U+DFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0xFFFD, 1, false};
    return {cp, len, true};
}

// Inverse of DecodeUtf8: 0xE9 gives C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string_view TrimSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = DecodeUtf8(s, begin);
        if (!d.valid || !IsSpace(d.cp))
            break;
        begin += d.size;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        // A sequence is at most four bytes, so at most three continuation bytes are stepped over.
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        auto d = DecodeUtf8(s, start);
        // A sequence whose decoded length does not reach end means the tail is invalid, so
        // trimming stops there.
        if (!d.valid || start + d.size != end || !IsSpace(d.cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

namespace {

// Printable in the sense of Go's unicode.IsPrint: graphic characters and the ASCII space only.
bool isPrintable(char32_t cp) {
    // C0 and C1 control characters.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return false;
    if (cp == 0x20)
        return true;
    // White space other than the ASCII space, U+00A0 for instance, counts as non-printable and is
    // escaped.
    if (IsSpace(cp))
        return false;
    if (cp == 0xAD || cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
        (cp >= 0xFFF9 && cp <= 0xFFFB))
        return false;  // format characters
    if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000)
        return false;  // private use
    // The mask matches the last two code points of every plane, U+FFFE and U+1FFFF among them.
    if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF))
        return false;  // noncharacters
    return true;
}

}  // namespace

std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        auto d = DecodeUtf8(s, i);
        if (!d.valid) {
            // Only the bad byte is escaped and skipped, so decoding picks up at the next byte.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            i += 1;
            continue;
        }
        const char32_t cp = d.cp;
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (isPrintable(cp))
                out.append(s.substr(i, d.size));
            else if (cp < 0x80)
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
            else if (cp < 0x10000)
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
            else
                out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        }
        i += d.size;
    }
    out.push_back('"');
    return out;
}

std::string CleanFileName(std::string_view s) {
    std::string kept;
    kept.reserve(s.size());
    for (char c : s) {
        // All nine characters are ASCII, so they never match a byte inside a multibyte sequence.
        if (std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos)
            kept.push_back(c);
    }
    // Trimming runs after removal, so " a:b " becomes "ab".
    return std::string(TrimSpace(kept));
}

bool HasSuffixFold(std::string_view s, std::string_view suffix) {
    if (suffix.size() > s.size())
        return false;
    // Only ASCII letters fold: "Logo.PNG" ends with ".png", but non-ASCII letters must match
    // exactly.
    return ToLowerAscii(s.substr(s.size() - suffix.size())) == ToLowerAscii(suffix);
}

std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace glyphwick::text
