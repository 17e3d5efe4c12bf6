/*
 * Resolves system prompts by name: first from an override folder on disk, then from the
 * compiled-in table. The runtime versions are rendered into either text. An override folder is set
 * only when the application root is a development tree, so other installs read the compiled-in
 * copies alone.
 */
#include "ai/prompts/prompt_repository.h"

#include <algorithm>

#include "core/fs.h"
#include "paths/paths.h"

namespace glyphwick::ai::prompts {

namespace stdfs = std::filesystem;

// For "repair" this gives repair/custom.txt, or repair\custom.txt where the separator is a
// backslash.
std::string PromptName(std::string_view folder) {
    std::string name(folder);
    name += static_cast<char>(stdfs::path::preferred_separator);
    name += kCustomPrompt;
    return name;
}

PromptRepository::PromptRepository(stdfs::path overrideDir, std::span<const EmbeddedPrompt> embedded,
                                   std::span<const RuntimeComponent> runtime)
    : overrideDir_(std::move(overrideDir)), embedded_(embedded), runtime_(runtime) {}

PromptTemplate PromptRepository::LoadResolved(std::string_view name) const {
    if (!overrideDir_.empty()) {
        // Read errors are silent: the compiled-in copy serves instead.
        auto content = fs::ReadFile(overrideDir_ / stdfs::path(name));
        // An empty override file counts as absent, so the compiled-in copy is used instead.
        if (content && !content->empty())
            return {std::string(name), RenderRuntimeVersions(*content, runtime_), "disk"};
    }
    std::string path = "prompts/" + std::string(name);
    // Backslashes from a platform-joined name become slashes so the name matches the table's
    // paths.
    std::ranges::replace(path, '\\', '/');
    for (const auto& file : embedded_)
        if (file.path == path)
            return {std::string(name), RenderRuntimeVersions(file.content, runtime_), "embedded"};
    // An unknown name yields empty content and source "missing", not a failure.
    return {std::string(name), "", "missing"};
}

std::string PromptRepository::Load(std::string_view name) const { return LoadResolved(name).content; }

stdfs::path OverrideDirIn(const stdfs::path& root, std::string_view relative) {
    if (root.empty() || !paths::IsProjectRoot(root))
        return {};
    return root / stdfs::path(relative);
}

namespace {

stdfs::path developmentOverrideDir(std::string_view relative) {
    auto root = paths::AppRoot();
    // Without an application root the path stays empty, and only compiled-in prompts are read.
    return root ? OverrideDirIn(*root, relative) : stdfs::path();
}

}  // namespace

PromptRepository CodePromptRepository() {
    return {developmentOverrideDir("src/ai/prompts"), std::span(kCodePrompts, kCodePromptsCount)};
}

PromptRepository DesignCardPromptRepository() {
    return {developmentOverrideDir("src/ai/cards/prompts"),
            std::span(kDesignCardPrompts, kDesignCardPromptsCount)};
}

}  // namespace glyphwick::ai::prompts
