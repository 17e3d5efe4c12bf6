#pragma once
// The versions of the runtime the program was built with (generated from resources/runtime/runtime.7z
// at build time), and how the prompt texts name them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace glyphwick::ai::prompts {

struct RuntimeComponent {
    std::string_view name;  // "python", or a package's name in lower case ("numpy", "pyqt5", ...)
    std::string_view version;
};

extern const RuntimeComponent kRuntimeVersions[];
extern const std::size_t kRuntimeVersionsCount;

inline std::span<const RuntimeComponent> RuntimeVersions() { return {kRuntimeVersions, kRuntimeVersionsCount}; }

// Replaces each "{{runtime.NAME}}" in text by NAME's version. A name without a version stays as written.
std::string RenderRuntimeVersions(std::string_view text, std::span<const RuntimeComponent> versions);

}  // namespace glyphwick::ai::prompts
