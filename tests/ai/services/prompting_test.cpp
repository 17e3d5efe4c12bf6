/*
 * Checks the prompting helpers against exact expected strings. The helpers covered build the user
 * prompt from a scene name and the selected items, collect image data URLs, strip a Markdown fence
 * from a reply, extract a repair patch and build the patch prompt, so any change to wording,
 * trimming or blank lines shows up here. The last test drives ChatWithPictures through FakeChat
 * and FakePrompts. FakeChat consumes the scripted replies front to back and records each request,
 * so the number of images on each call can be read back afterwards.
 */
#include "ai/prompting/prompting.h"

#include <initializer_list>

#include <gtest/gtest.h>

#include "ai/openai/failure.h"
#include "ai/presets/presets.h"
#include "ai/patch/patch.h"
#include "fake_chat.h"

namespace glyphwick::ai::prompting {
namespace {

SelectionItem text(std::string t) { return {.kind = "text", .text = std::move(t)}; }
// Takes alt before name, which is not the order of the fields it fills.
SelectionItem image(std::string alt, std::string name, std::string url, std::string rel) {
    return {.kind = "image", .name = std::move(name), .alt = std::move(alt), .dataUrl = std::move(url),
            .relativePath = std::move(rel)};
}

TEST(BuildUserPrompt, Sections) {
    struct Case {
        std::string_view name;
        std::vector<SelectionItem> items;
        std::string want;
    };
    // In the image case, the first image has no alt and a blank name, so it is labelled by its
    // position in the whole selection: "图片 3", after the two texts. The second image's trimmed alt
    // wins over its name, and its empty path gives "()". The third has no alt, so its trimmed name
    // is used. Blank texts are skipped, but the kept ones are still numbered from 1.
    for (const auto& c : std::initializer_list<Case>{
             {"nothing selected", {}, "场景名：圆"},
             {"blank texts and other kinds are left out", {text(" \n"), {.kind = "video", .text = "x"}}, "场景名：圆"},
             {"first text blank, second numbered 1", {text("  "), text("  求切线\n方程  ")},
              "场景名：圆\n\n选中的文本：\n1. 求切线\n方程"},
             {"image labels and positions",
              {text("甲"), text("乙"), image("", " ", "data:image/png;base64,AA", " assets/a.png "),
               image(" 图示 ", "b.png", "", ""), image("", " c.png ", "", "assets/c.png")},
              "场景名：圆\n\n选中的文本：\n1. 甲\n2. 乙\n\n选中的图片：\n1. 图片 3 (assets/a.png)\n2. 图示 ()\n"
              "3. c.png (assets/c.png)"},
         }) {
        EXPECT_EQ(BuildUserPrompt("圆", c.items), c.want) << c.name;
    }
}

// The surrounding spaces of " data:1 " are trimmed. The text item is skipped even though it has a
// data URL, and so is the image whose URL is only spaces. Order follows the selection.
TEST(ExtractImageDataURLs, OnlyImagesWithADataUrlInOrder) {
    std::vector<SelectionItem> items{image("", "", " data:1 ", ""), {.kind = "text", .dataUrl = "data:t"},
                                     image("a", "", "  ", "assets/x.png"), image("", "", "data:2", "")};
    EXPECT_EQ(ExtractImageDataURLs(items), (std::vector<std::string>{"data:1", "data:2"}));
}

TEST(StripFence, Cases) {
    struct Case {
        std::string_view name, in, want;
    };
    // Only the first fenced block's body is kept, without the language tag line. The inner
    // indentation survives, a reply without a fence is only trimmed, and a lone opening fence with
    // no line break yields an empty string.
    for (auto c : std::initializer_list<Case>{
             {"one fenced line", "```python\nplt.show()\n```", "plt.show()"},
             {"prose around one block", "说明如下：\n```python\na = 1\nb = 2\n```\n以上。", "a = 1\nb = 2"},
             {"no fence", "  a = 1\n", "a = 1"},
             {"fence without a line break", "```python", ""},
             {"two blocks, first kept", "```\na\n```\n```\nb\n```", "a"},
             {"no closing fence", "```py\na\n  b\n", "a\n  b"},
         }) {
        EXPECT_EQ(StripFence(c.in), c.want) << c.name;
    }
}

// One search/replace block between the Acode and Bcode markers, with every line ending in a
// newline.
std::string block(std::string_view before, std::string_view after) {
    return ">>>Acode\n" + std::string(before) + "\n<<<Acode\n>>>Bcode\n" + std::string(after) + "\n<<<Bcode\n";
}

TEST(ExtractPatch, KeepsTheFenceOnlyWhenNoBlockIsLost) {
    auto fenced = "```\n" + block("a", "b") + "```";
    // With one fence, the patch is the block without the fence and without its final newline,
    // hence the substr that drops one character.
    EXPECT_EQ(ExtractPatch("好的：\n" + fenced + "\n"), block("a", "b").substr(0, block("a", "b").size() - 1));

    // Blocks in a second fence, or after the fence, must not vanish with a successful-looking patch.
    for (const auto& reply : {fenced + "\n" + "```\n" + block("c", "d") + "```", fenced + "\n" + block("c", "d")}) {
        auto patch = ExtractPatch(reply);
        // "a\nc\n" contains both before-texts, so a patch that kept only the first block would
        // apply cleanly. It must be rejected as unrecognised instead.
        auto applied = ai::patch::ApplyRepairPatch("a\nc\n", patch);
        ASSERT_FALSE(applied.has_value()) << reply;
        EXPECT_EQ(applied.error().Message(), ai::patch::kMsgUnrecognised) << reply;
    }
}

TEST(BuildPatchUserPrompt, NineLinesWithTheCodeUntrimmed) {
    // The error text is trimmed, but the code goes into the python fence as it is, with its
    // leading spaces and trailing blank lines, followed by a newline and the closing fence.
    EXPECT_EQ(BuildPatchUserPrompt("圆", "运行错误：", "\n  NameError: x\n", "  x = 1\n\n"),
              "场景名：圆\n\n运行错误：\nNameError: x\n\n完整源代码：\n```python\n  x = 1\n\n\n```");
}

}  // namespace
}  // namespace glyphwick::ai::prompting

namespace glyphwick::ai::prompting {
namespace {

// A model that cannot read pictures gets the text alone: once more after a 400 to the pictures, or at
// once when a preset says so of its model. Other failures are not tried again.
TEST(ChatWithPictures, TheTextAloneForAModelThatCannotReadPictures) {
    const std::vector<std::string> pictures = {"data:image/png;base64,AAAA"};
    const provider::Settings custom{.mode = "custom", .url = "https://user.test/v1", .key = "k", .model = "m"};
    provider::Settings textOnlyPreset = custom;
    const auto& listed = presets::BuiltIn();
    // A hosted model without vision from the built-in list. The copy appends "/" to its URL, and
    // the "a preset's text-only model" case still sends no image, so the preset is still matched
    // with the trailing slash.
    auto blind = std::ranges::find_if(listed, [](const presets::Preset& p) { return !p.vision && !p.local; });
    ASSERT_NE(blind, listed.end()) << "the shipped list names a hosted text-only model";
    textOnlyPreset.url = blind->url + "/";
    textOnlyPreset.model = blind->model;
    provider::Settings freeMode = textOnlyPreset;
    freeMode.mode = "free";

    auto refusal = [] { return Result<std::string>(Fail(openai::StatusError(400, "image_url is not supported"))); };
    struct Case {
        std::string name;
        provider::Settings settings;
        std::vector<std::string> images;
        std::vector<Result<std::string>> replies;
        std::string want;                  // the reply, or "error: " and the message
        std::vector<std::size_t> imagesSent;  // per request
        bool leftOut;
    };
    // Tracing "refused, then text alone": the first request carries 1 image and gets the 400, the
    // retry carries 0 images and answers "好", and picturesLeftOut is set. A second 400 is returned
    // as the error with no third call. With no pictures, a 400 is not retried. In free mode the
    // same preset model still gets its picture.
    std::vector<Case> cases = {
        {"read", custom, pictures, {"好"}, "好", {1}, false},
        {"refused, then text alone", custom, pictures, {refusal(), "好"}, "好", {1, 0}, true},
        {"refused twice", custom, pictures, {refusal(), refusal()}, "error: image_url is not supported", {1, 0}, false},
        {"another failure", custom, pictures, {Fail(openai::StatusError(500, "boom"))}, "error: boom", {1}, false},
        {"no pictures, a 400", custom, {}, {refusal()}, "error: image_url is not supported", {0}, false},
        {"a preset's text-only model", textOnlyPreset, pictures, {"好"}, "好", {0}, true},
        {"the free mode's own model", freeMode, pictures, {"好"}, "好", {1}, false},
    };
    for (auto& c : cases) {
        testing::FakeChat chat;
        testing::FakePrompts prompts;
        for (auto& reply : c.replies)
            chat.replies.push_back(std::move(reply));
        // No prompt texts are loaded, so FakePrompts answers empty for every name. Each request is
        // checked to carry the same user prompt.
        auto got = ChatWithPictures(chat, prompts, {}, c.settings, "p", "画一个圆", c.images);
        EXPECT_EQ(got ? got->text : "error: " + got.error().Message(), c.want) << c.name;
        if (got) {
            EXPECT_EQ(got->picturesLeftOut, c.leftOut) << c.name;
        }
        std::vector<std::size_t> sent;
        for (const auto& request : chat.requests) {
            sent.push_back(request.images.size());
            EXPECT_EQ(request.userPrompt, "画一个圆") << c.name;
        }
        EXPECT_EQ(sent, c.imagesSent) << c.name;
    }
}

}  // namespace
}  // namespace glyphwick::ai::prompting
