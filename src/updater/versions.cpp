/*
 * Parses and compares dotted release versions without converting any part to an integer. Each part
 * becomes its digit string without leading zeros. Strings are compared by length, then lexically,
 * which matches numeric order at any length.
 */
#include "updater/versions.h"

#include <vector>

#include "core/text.h"

namespace glyphwick::updater {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of one part as its digits without leading zeros ("" is zero).
std::string_view partNumber(std::string_view part) {
    part = text::TrimSpace(part);
    std::size_t digits = 0;
    while (digits < part.size() && isDigit(part[digits]))
        ++digits;
    part = part.substr(0, digits);
    // For example, " 007x" becomes "007", then "7"; "000" becomes "", which compareNumbers ranks
    // as zero.
    while (!part.empty() && part.front() == '0')
        part.remove_prefix(1);
    return part;
}

std::vector<std::string_view> parts(std::string_view version) {
    version = TrimVersion(version);
    std::vector<std::string_view> out;
    // An empty or bare "v" version is one zero part, so it equals "0" and "0.0".
    if (version.empty())
        return {""};
    for (;;) {
        auto dot = version.find('.');
        out.push_back(partNumber(version.substr(0, dot)));
        if (dot == std::string_view::npos)
            return out;
        version.remove_prefix(dot + 1);
    }
}

int compareNumbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string_view TrimVersion(std::string_view version) {
    // Both checks run, so "vV1" trims to "1" but "Vv1" keeps its "v". Spaces are trimmed only
    // after the prefixes, so " v1" keeps its "v".
    if (version.starts_with('v'))
        version.remove_prefix(1);
    if (version.starts_with('V'))
        version.remove_prefix(1);
    return text::TrimSpace(version);
}

bool IsValidVersion(std::string_view version) {
    version = TrimVersion(version);
    if (version.empty() || version.size() > 64)
        return false;
    bool partHasDigit = false;
    for (char c : version) {
        if (c == '.') {
            // This refuses an empty part, such as from a leading dot or two dots in a row; the
            // final return refuses a trailing dot.
            if (!partHasDigit)
                return false;
            partHasDigit = false;
        } else if (isDigit(c)) {
            partHasDigit = true;
        } else {
            return false;
        }
    }
    return partHasDigit;
}

int CompareVersions(std::string_view a, std::string_view b) {
    auto left = parts(a), right = parts(b);
    std::size_t n = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view x = i < left.size() ? left[i] : "", y = i < right.size() ? right[i] : "";
        if (int c = compareNumbers(x, y); c != 0)
            return c;
    }
    return 0;
}

}  // namespace glyphwick::updater
