#pragma once
// The compiled-in prompt trees (generated at build time from the prompt folders of the source tree).

#include <cstddef>
#include <string_view>

namespace glyphwick::ai::prompts {

struct EmbeddedPrompt {
    std::string_view path;  // "prompts/<name with forward slashes>"
    std::string_view content;
};

extern const EmbeddedPrompt kCodePrompts[];
extern const std::size_t kCodePromptsCount;
extern const EmbeddedPrompt kDesignCardPrompts[];
extern const std::size_t kDesignCardPromptsCount;

}  // namespace glyphwick::ai::prompts
