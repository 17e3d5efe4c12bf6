#pragma once
// Text helpers shared by every module: Unicode trimming, Go-style %q quoting, UTF-8 decoding.

#include <cstdint>
#include <string>
#include <string_view>

namespace glyphwick::text {

// True for the code points Unicode calls White_Space (U+3000 among them).
bool IsSpace(char32_t cp);

// Removes leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// Quotes like Go's %q: double quotes, backslash escapes for quotes, backslashes and non-printable
// characters; printable non-ASCII characters stay as they are; invalid UTF-8 bytes become \xNN.
std::string Quote(std::string_view s);

// Decodes one UTF-8 sequence at s[pos]. Returns the code point and its length in bytes; an invalid
// sequence yields U+FFFD with length 1 and valid=false.
struct Decoded {
    char32_t cp;
    std::size_t size;
    bool valid;
};
Decoded DecodeUtf8(std::string_view s, std::size_t pos);

void AppendUtf8(std::string& out, char32_t cp);

// Removes the nine characters Windows forbids in file names (< > : " / \ | ? *), then trims Unicode
// white space: the first step of every workspace, scene and asset name.
std::string CleanFileName(std::string_view s);

bool HasSuffixFold(std::string_view s, std::string_view suffix);  // ASCII case-insensitive
std::string ToLowerAscii(std::string_view s);

}  // namespace glyphwick::text
