// The compiled-in texts carry contracts that other code parses: the patch format, the fenced script,
// the tagged card. These tests hold the texts to them.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ai/prompts/prompt_repository.h"
#include "ai/patch/patch.h"

namespace glyphwick::ai::prompts {
namespace {

// The empty override path leaves only the embedded code table, so this returns the compiled-in
// text.
PromptTemplate codePrompt(std::string_view name) {
    return PromptRepository({}, std::span(kCodePrompts, kCodePromptsCount)).LoadResolved(name);
}
// The card table is looked up separately, because both tables hold an optimize prompt under the
// same name.
PromptTemplate cardPrompt(std::string_view name) {
    return PromptRepository({}, std::span(kDesignCardPrompts, kDesignCardPromptsCount)).LoadResolved(name);
}

// The indented block under "format_example: |", without its two-space indentation.
std::string formatExample(const std::string& prompt) {
    auto start = prompt.find("format_example: |\n");
    EXPECT_NE(start, std::string::npos);
    std::string out;
    // Starts right after the marker's newline.
    std::size_t pos = start + std::string_view("format_example: |\n").size();
    // The block runs while lines keep the two-space indent; the first line without it ends the
    // block.
    while (pos < prompt.size() && prompt.compare(pos, 2, "  ") == 0) {
        auto eol = prompt.find('\n', pos);
        // Drops the indent and keeps one newline per line; for example, "  >>>Acode\n" becomes
        // ">>>Acode\n".
        out += prompt.substr(pos + 2, eol - pos - 2) + "\n";
        pos = eol + 1;
    }
    return out;
}

TEST(PromptTexts, AllFiveAreCompiledIn) {
    for (const auto& got : {codePrompt("custom.txt"), codePrompt(PromptName("repair")),
                            codePrompt(PromptName("optimize")), cardPrompt(PromptName("generate")),
                            cardPrompt(PromptName("optimize"))}) {
        // Each of the five prompts must come from the compiled-in table and be longer than 1000
        // bytes, which catches an empty or truncated text.
        EXPECT_EQ(got.source, "embedded") << got.name;
        EXPECT_GT(got.content.size(), 1000u) << got.name;
    }
    // The code and card tables each have an optimize prompt, and the two texts must differ.
    EXPECT_NE(codePrompt(PromptName("optimize")).content, cardPrompt(PromptName("optimize")).content);
}

TEST(PromptTexts, PatchPromptsTeachAFormatThatParsesAndApplies) {
    for (auto folder : {"repair", "optimize"}) {
        auto prompt = codePrompt(PromptName(folder)).content;
        // Each marker must sit on its own line at the two-space indent used inside format_example.
        for (auto marker : {">>>Acode", "<<<Acode", ">>>Bcode", "<<<Bcode"})
            EXPECT_NE(prompt.find(std::string("\n  ") + marker + "\n"), std::string::npos) << folder << marker;
        auto example = formatExample(prompt);
        // The example must parse into exactly one before/after block.
        auto blocks = ai::patch::ParseRepairPatch(example);
        ASSERT_TRUE(blocks.has_value()) << folder << ": " << blocks.error().Message();
        ASSERT_EQ(blocks->size(), 1u) << folder;
        // Builds code that contains the block's before text between other lines, so applying the
        // example patch has something to find and replace.
        auto applied = ai::patch::ApplyRepairPatch("x = 1\n" + (*blocks)[0].before + "\nplt.show()\n", example);
        EXPECT_TRUE(applied.has_value()) << folder;
    }
    // The insertion example repeats its anchor and adds a line after it.
    auto insertion = ai::patch::ParseRepairPatch(formatExample(codePrompt(PromptName("optimize")).content));
    ASSERT_TRUE(insertion.has_value());
    EXPECT_TRUE((*insertion)[0].after.starts_with((*insertion)[0].before + "\n"));
}

TEST(PromptTexts, GenerationPromptCarriesItsSectionsPaletteAndOneFencedExample) {
    auto prompt = codePrompt("custom.txt").content;
    // The sections must appear in this order, and each search looks for the name at the start of a
    // line.
    std::size_t last = 0;
    for (auto section : {"role:", "flow:", "input:", "analyze:", "design:", "experiment:", "rules:", "example:",
                         "notice:", "start:"}) {
        auto at = prompt.find(std::string("\n") + section);
        // role: opens the text, so there is no newline before it to search for.
        if (std::string_view(section) == "role:")
            at = prompt.starts_with(section) ? 0 : std::string::npos;
        ASSERT_NE(at, std::string::npos) << section;
        // Positions may never decrease, so a reordered section fails here.
        EXPECT_GE(at, last) << section << " out of order";
        last = at;
    }
    // The colour codes must appear verbatim, letter case included, since find is case-sensitive.
    for (auto colour : {"#BFD4E6", "#B8DCCF", "#AFC4E8", "#2F3A40", "#AEB9BF", "#F7FAFA", "#E8EEEE", "#E6A66F",
                        "#9C5F2D", "#5B8E7D", "#B56B45", "#7C6DAF", "#3C7A9E", "#A0754E"})
        EXPECT_NE(prompt.find(colour), std::string::npos) << colour;
    // These fixed plotting settings and helper definitions must be spelled out literally in the
    // prompt.
    for (auto needle : {"\"font.family\": \"SimHei\"", "\"mathtext.fontset\": \"cm\"", "figsize=(11, 5.5)",
                        "proj_type=\"ortho\"", "elev=20, azim=-45", "def make_slider", "def make_button",
                        "\"axes.unicode_minus\": False", "MAX_SNAPSHOTS = 5", "plt.show()"})
        EXPECT_NE(prompt.find(needle), std::string::npos) << needle;
    // The example's fence opens once and closes once, and nothing but the example is fenced.
    auto open = prompt.find("  ```python\n");
    ASSERT_NE(open, std::string::npos);
    // Searching again from just past the first hit must find no second opening fence.
    EXPECT_EQ(prompt.find("  ```python\n", open + 1), std::string::npos);
    // A closing fence on its own indented line must follow the opening one.
    EXPECT_NE(prompt.find("\n  ```\n", open), std::string::npos);
}

TEST(PromptTexts, CardPromptsDemandTheThreeTagsAndShowAnExampleCard) {
    for (auto folder : {"generate", "optimize"}) {
        auto prompt = cardPrompt(PromptName(folder)).content;
        // Both card prompts must name the three tags and show an SVG with the fixed 1000 by 600
        // viewBox and these attribute literals.
        for (auto needle : {"<title>", "</title>", "<plan>", "</plan>", "<svg_code>", "</svg_code>",
                            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 600\"", "</svg>",
                            "r=\"4.5\"", "width=\"13\" height=\"13\"", "#C97"})
            EXPECT_NE(prompt.find(needle), std::string::npos) << folder << ": " << needle;
        EXPECT_TRUE(prompt.starts_with("你是 Glyphwick 的设计卡片")) << folder;
    }
    auto generate = cardPrompt(PromptName("generate")).content;
    // Each card prompt has its own palette: the generate palette is checked here and the optimize
    // palette below.
    for (auto colour : {"#F7FAF8", "#506167", "#C8D6D0", "#D8C2B3", "#BCCACA", "#CBBCC9", "#D9CBB8", "#C97D72"})
        EXPECT_NE(generate.find(colour), std::string::npos) << colour;
    auto optimise = cardPrompt(PromptName("optimize")).content;
    for (auto colour : {"#F6F5F2", "#5A6E72", "#CAD1C1", "#D2B8A3", "#BAC3C3", "#C7B4C2", "#D4C2AD", "#C97A70"})
        EXPECT_NE(optimise.find(colour), std::string::npos) << colour;
}


// Every prompt that writes or plans code names the runtime, and every name it uses has a version.
TEST(PromptTexts, PromptsNameTheRuntimeTheyRunOn) {
    std::vector<std::string_view> names;
    for (const auto& component : RuntimeVersions())
        names.push_back(component.name);
    // This pins both the set and the order: exactly these six names.
    EXPECT_EQ(names, (std::vector<std::string_view>{"python", "numpy", "scipy", "matplotlib", "sympy", "pyqt5"}));
    // Each version must be non-empty and start with a digit. The cast keeps isdigit defined for
    // bytes above 127.
    for (const auto& component : RuntimeVersions())
        EXPECT_TRUE(!component.version.empty() && std::isdigit(static_cast<unsigned char>(component.version[0])))
            << component.name << " " << component.version;

    // Looks up a version by name. Every name used below is among the six checked above.
    auto version = [](std::string_view name) {
        return std::string(std::ranges::find(RuntimeVersions(), name, &RuntimeComponent::name)->version);
    };
    // Built from RuntimeVersions, so each code prompt must state exactly the currently listed
    // versions in this wording.
    const std::string everything = "Python " + version("python") + "，只装有 numpy " + version("numpy") + "、scipy " +
                                   version("scipy") + "、matplotlib " + version("matplotlib");
    const std::string packages = "sympy " + version("sympy") + " 和 PyQt5 " + version("pyqt5");
    for (const auto& got : {codePrompt("custom.txt"), codePrompt(PromptName("repair")), codePrompt(PromptName("optimize"))}) {
        EXPECT_NE(got.content.find(everything), std::string::npos) << got.name;
        EXPECT_NE(got.content.find(packages), std::string::npos) << got.name;
        // The code prompts must also contain the sentence that limits code to the standard library
        // and these five packages.
        EXPECT_NE(got.content.find("除 Python 标准库和这五个包以外"), std::string::npos) << got.name;
    }
    // The card prompts only state the matplotlib version.
    for (const auto& got : {cardPrompt(PromptName("generate")), cardPrompt(PromptName("optimize"))})
        EXPECT_NE(got.content.find("运行环境是 matplotlib " + version("matplotlib") + "，"), std::string::npos) << got.name;
    // Every raw entry in both tables, rendered with the real versions, must leave no {{runtime.
    // behind, so each placeholder name has a version.
    for (const auto& table : {std::span(kCodePrompts, kCodePromptsCount), std::span(kDesignCardPrompts, kDesignCardPromptsCount)})
        for (const auto& file : table) {
            auto rendered = RenderRuntimeVersions(file.content, RuntimeVersions());
            EXPECT_EQ(rendered.find("{{runtime."), std::string::npos) << file.path;
        }
}

}  // namespace
}  // namespace glyphwick::ai::prompts
