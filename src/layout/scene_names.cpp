/*
 * Turns typed names into scene and asset names and checks whether a name is one child entry. A
 * name that cleans down to nothing becomes "untitled".
 */
#include "layout/scene_names.h"

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::layout {

namespace {
constexpr std::string_view kUntitled = "untitled";
constexpr std::string_view kScriptExtension = ".py";
}  // namespace

std::string sanitizeAssetName(std::string_view text) {
    auto name = text::CleanFileName(text);
    return name.empty() ? std::string(kUntitled) : name;
}

// Trimming comes after ".py" is cut, so "plot .py" becomes "plot", and a bare ".py" falls back to
// "untitled".
std::string normalizeSceneName(std::string_view raw) {
    auto name = sanitizeAssetName(raw);
    // The extension is the text from the last dot, so it equals ".py" exactly when the name ends so.
    if (text::HasSuffixFold(name, kScriptExtension))
        name.resize(name.size() - kScriptExtension.size());
    auto trimmed = text::TrimSpace(name);
    return trimmed.empty() ? std::string(kUntitled) : std::string(trimmed);
}

std::string stripExtension(std::string_view name) {
    auto dot = name.rfind('.');
    // A dot followed by a separator belongs to a folder name, not an extension. For "a.b/c" the
    // last dot is at 1 and a slash follows it at 3, so the name stays whole.
    if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

Status checkSceneName(std::string_view name) {
    if (name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return Fail(fmt::format("scene name {} is not allowed", text::Quote(name)));
    return {};
}

bool isEntryName(std::string_view name) {
    // The length is given explicitly so the view keeps the NUL. Built from the literal alone, it
    // would end at the NUL and hold only "/".
    constexpr std::string_view kSeparators("/\0", 2);
    return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos;
}

}  // namespace glyphwick::layout
