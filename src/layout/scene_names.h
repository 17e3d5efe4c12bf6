#pragma once
// Scene and asset names: what a name typed by the user becomes on disk.

#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::layout {

// The nine forbidden characters removed, white space trimmed; "untitled" when nothing is left.
std::string sanitizeAssetName(std::string_view text);
// sanitizeAssetName without a ".py" ending (any letter case); "untitled" when nothing is left.
std::string normalizeSceneName(std::string_view name);
// Removes the text from the last dot, unless a slash or backslash follows that dot.
std::string stripExtension(std::string_view name);
// Refuses normalised names that would not name a direct child of the workspace: ".", ".." and names
// holding a NUL byte.
Status checkSceneName(std::string_view name);
// Whether a name, taken as it is, names one direct child of a folder: not empty, not "." or "..", no
// slash and no NUL byte. Folders made outside the program may bear such names that normalisation
// would change; they are addressed by these names exactly.
bool isEntryName(std::string_view name);

}  // namespace glyphwick::layout
