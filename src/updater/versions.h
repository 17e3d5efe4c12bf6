#pragma once
// Release version numbers: dot-separated digit strings, compared part by part as numbers of any length.
// Pure functions, thread-safe.

#include <string_view>

namespace glyphwick::updater {

// A manifest's version: one leading "v", then one leading "V", removed, then trimmed; the rest is 1 to 64
// characters of dot-separated parts of ASCII digits.
bool IsValidVersion(std::string_view version);
// The version as a manifest may write it, with the leading "v" or "V" removed and trimmed.
std::string_view TrimVersion(std::string_view version);

// 1, 0 or -1. Each part counts as the number its leading digits form (0 when it has none), missing
// parts as 0; numbers are compared as digit strings, so no part is too long.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace glyphwick::updater
