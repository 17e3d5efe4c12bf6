/*
 * Checks how PromptRepository resolves a prompt name. A non-empty, readable file under the
 * override directory wins and is reported as "disk". Otherwise the compiled-in EmbeddedPrompt text
 * is used ("embedded"), and an unknown name gives empty content with source "missing". Overrides
 * are read again on each Load, exist only when OverrideDirIn recognises a development tree, and
 * stay separate between the code and card repositories. RenderRuntimeVersions fills
 * {{runtime.NAME}} placeholders, and the repository applies it to embedded and disk text alike.
 */
#include "ai/prompts/prompt_repository.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace glyphwick::ai::prompts {
namespace {

using glyphwick::testing::TempDir;
using glyphwick::testing::WriteFile;

// Embedded paths carry a prompts/ prefix that lookup names leave out, so "custom.txt" finds
// "prompts/custom.txt".
const EmbeddedPrompt kTree[] = {
    {"prompts/custom.txt", "生成"},
    {"prompts/repair/custom.txt", "修复"},
    {"prompts/optimize/custom.txt", "优化"},
};

TEST(PromptRepository, Lookup) {
    TempDir dir;
    WriteFile(dir / "repair/custom.txt", "磁盘上的修复");
    WriteFile(dir / "optimize/custom.txt", "");  // an empty override is ignored
    PromptRepository repo(dir.Path(), kTree);
    struct Case {
        std::string name, content, source;
    };
    // The backslash name reaches the same embedded text as PromptName("optimize"), yet the
    // reported name stays as asked. An unknown name is not an error; it just gives empty content
    // and source "missing".
    for (const auto& c : std::initializer_list<Case>{
             {"custom.txt", "生成", "embedded"},
             {PromptName("repair"), "磁盘上的修复", "disk"},
             {PromptName("optimize"), "优化", "embedded"},
             {"optimize\\custom.txt", "优化", "embedded"},
             {"nowhere/custom.txt", "", "missing"},
         }) {
        auto got = repo.LoadResolved(c.name);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.content, c.content) << c.name;
        EXPECT_EQ(got.source, c.source) << c.name;
        // Load returns the same content that LoadResolved reports, without the name or source.
        EXPECT_EQ(repo.Load(c.name), c.content) << c.name;
    }
}

TEST(PromptRepository, OverrideIsReadAtEveryRequest) {
    TempDir dir;
    PromptRepository repo(dir.Path(), kTree);
    EXPECT_EQ(repo.Load("custom.txt"), "生成");
    // The file is written after the first Load and is still seen by the next one, so nothing is
    // cached between requests.
    WriteFile(dir / "custom.txt", "改过的");
    EXPECT_EQ(repo.Load("custom.txt"), "改过的");
}

TEST(PromptRepository, UnreadableOverrideFallsBackToTheCompiledInText) {
    TempDir dir;
    std::filesystem::create_directories(dir / "custom.txt");  // reading a directory fails
    EXPECT_EQ(PromptRepository(dir.Path(), kTree).LoadResolved("custom.txt").source, "embedded");
    // An empty override path means only the embedded table is consulted.
    EXPECT_EQ(PromptRepository({}, kTree).LoadResolved("custom.txt").source, "embedded");
}

TEST(PromptRepository, OverridesOfOneRepositoryDoNotReachTheOther) {
    TempDir root;
    WriteFile(root / "CMakeLists.txt", "");
    WriteFile(root / "frontend/package.json", "{}");
    WriteFile(root / "src/ai/prompts/optimize/custom.txt", "代码优化的覆盖");
    // Both repositories share one development root. Only the code repository points at
    // src/ai/prompts, so the optimize override there must not reach the card prompts, whose own
    // embedded optimize text differs.
    PromptRepository code(OverrideDirIn(root.Path(), "src/ai/prompts"), kTree);
    PromptRepository cards(OverrideDirIn(root.Path(), "src/ai/cards/prompts"),
                           std::span(kDesignCardPrompts, kDesignCardPromptsCount));
    EXPECT_EQ(code.Load(PromptName("optimize")), "代码优化的覆盖");
    auto card = cards.LoadResolved(PromptName("optimize"));
    EXPECT_EQ(card.source, "embedded");
    EXPECT_NE(card.content, "代码优化的覆盖");
}

// OverrideDirIn returns root/subdir only when the root holds both CMakeLists.txt and
// frontend/package.json. An installed root, or CMakeLists.txt alone, gives an empty path and so no
// overrides.
TEST(OverrideDirIn, OnlyADevelopmentTreeHasOverrides) {
    TempDir dev;
    WriteFile(dev / "CMakeLists.txt", "");
    WriteFile(dev / "frontend/package.json", "{}");
    EXPECT_EQ(OverrideDirIn(dev.Path(), "src/ai/prompts"), dev.Path() / "src/ai/prompts");

    // An installed program, even with a prompt folder of the same shape beside it.
    TempDir installed;
    WriteFile(installed / "runtime.version.json", "{}");
    WriteFile(installed / "src/ai/prompts/custom.txt", "不该读到");
    EXPECT_TRUE(OverrideDirIn(installed.Path(), "src/ai/prompts").empty());

    TempDir halfMarked;
    WriteFile(halfMarked / "CMakeLists.txt", "");
    EXPECT_TRUE(OverrideDirIn(halfMarked.Path(), "src/ai/prompts").empty());
}

TEST(CodePromptRepository, InstalledProgramIgnoresItsWorkingFolder) {
    glyphwick::testing::TempAppRoot root;  // the working directory, marked as an installed root
    root.Write("src/ai/prompts/custom.txt", "不该读到");
    // CodePromptRepository takes its root from the working directory, which is marked as installed
    // here, so it must report no override directory.
    auto repo = CodePromptRepository();
    EXPECT_TRUE(repo.OverrideDir().empty());
    auto got = repo.LoadResolved("custom.txt");
    EXPECT_EQ(got.source, "embedded");
    EXPECT_NE(got.content, "不该读到");
}


TEST(PromptRepository, RendersTheRuntimeVersionsIntoEitherText) {
    const RuntimeComponent runtime[] = {{"python", "3.11.2"}, {"numpy", "1.24.2"}, {"pyqt5", "5.15.9"}};
    struct Case {
        std::string_view text, want;
    };
    // Only the exact form {{runtime.NAME}} with a known NAME is replaced, and a placeholder may
    // repeat. Unknown names, unterminated or spaced placeholders, single braces and empty text all
    // pass through unchanged.
    for (const auto& [text, want] : std::initializer_list<Case>{
             {"Python {{runtime.python}}、numpy {{runtime.numpy}}", "Python 3.11.2、numpy 1.24.2"},
             {"{{runtime.pyqt5}}{{runtime.pyqt5}}", "5.15.95.15.9"},
             {"没有 {{runtime.pandas}} 和 {{runtime.", "没有 {{runtime.pandas}} 和 {{runtime."},
             {"f\"{{x}}\" {runtime.numpy} {{ runtime.numpy }}", "f\"{{x}}\" {runtime.numpy} {{ runtime.numpy }}"},
             {"", ""},
         }) {
        EXPECT_EQ(RenderRuntimeVersions(text, runtime), want) << text;
    }
    TempDir dir;
    WriteFile(dir / "repair/custom.txt", "磁盘上 numpy {{runtime.numpy}}");
    const EmbeddedPrompt tree[] = {{"prompts/custom.txt", "内置 Python {{runtime.python}}"},
                                   {"prompts/repair/custom.txt", "内置"}};
    // Given the runtime list, Load renders placeholders in both the embedded text and the disk
    // override.
    PromptRepository repo(dir.Path(), tree, runtime);
    EXPECT_EQ(repo.Load("custom.txt"), "内置 Python 3.11.2");
    EXPECT_EQ(repo.Load(PromptName("repair")), "磁盘上 numpy 1.24.2");
}

}  // namespace
}  // namespace glyphwick::ai::prompts
