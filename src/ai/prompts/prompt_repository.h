#pragma once
// System prompts by name: an override file in a development tree's prompt folder wins over the
// compiled-in copy. Nothing is cached, so an edited override takes effect at the next request.
// Either text is rendered with the runtime's versions ("{{runtime.numpy}}", see runtime_versions.h).
// Thread-safe: a repository holds only values fixed at construction.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "ai/prompts/embedded.h"
#include "ai/prompts/runtime_versions.h"

namespace glyphwick::ai::prompts {

// Names the services ask for, joined with the platform's separator.
std::string PromptName(std::string_view folder);  // folder + separator + "custom.txt"
inline constexpr std::string_view kCustomPrompt = "custom.txt";

struct PromptTemplate {
    std::string name;
    std::string content;
    std::string source;  // "disk", "embedded" or "missing"
};

// What the AI services see of a repository.
class PromptLoader {
public:
    virtual ~PromptLoader() = default;
    virtual std::string Load(std::string_view name) const = 0;
};

class PromptRepository : public PromptLoader {
public:
    // An empty override folder means the compiled-in texts alone.
    PromptRepository(std::filesystem::path overrideDir, std::span<const EmbeddedPrompt> embedded,
                     std::span<const RuntimeComponent> runtime = RuntimeVersions());

    PromptTemplate LoadResolved(std::string_view name) const;
    std::string Load(std::string_view name) const override;

    const std::filesystem::path& OverrideDir() const { return overrideDir_; }

private:
    std::filesystem::path overrideDir_;
    std::span<const EmbeddedPrompt> embedded_;
    std::span<const RuntimeComponent> runtime_;
};

// root/relative when root is a development source tree (both marker files), else empty: an
// installed program never reads prompts from its folder or from its working directory.
std::filesystem::path OverrideDirIn(const std::filesystem::path& root, std::string_view relative);

// The two repositories of the program, their override folders found from the application root.
PromptRepository CodePromptRepository();        // src/ai/prompts
PromptRepository DesignCardPromptRepository();  // src/ai/cards/prompts

}  // namespace glyphwick::ai::prompts
