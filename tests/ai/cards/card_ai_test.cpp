/*
 * Tests the design-card AI service. ParseReply is checked for how it extracts title, plan and SVG
 * from model replies and for its error messages. Generate and Optimize are checked for the
 * prompts, images and settings they hand to a fake chat client. The fake records each request and
 * answers with prepared replies in order, so each test checks both what was sent and what came
 * back.
 */
#include "ai/cards/card_ai.h"

#include <gtest/gtest.h>

#include "ai/services/fake_chat.h"

namespace glyphwick::ai::cards {
namespace {

using glyphwick::ai::testing::FakeChat;
using glyphwick::ai::testing::FakePrompts;

// A well-formed reply shared by several tests. Its plan section has line feeds around "x = 1",
// which the parse trims away.
constexpr std::string_view kCard = "<title>正弦</title>\n<plan>\nx = 1\n</plan>\n<svg_code><svg viewBox=\"0 0 1 1\"/></svg_code>";

TEST(CardReply, Parse) {
    struct Case {
        std::string reply;
        std::string title, plan, svg, error;
    };
    // The same card wrapped in a fence with a language tag. The opening line up to its line feed
    // and the closing fence are dropped.
    const std::string fenced = "```xml\n" + std::string(kCard) + "\n```";
    // Each row gives a reply and either the expected title, plan and svg or, when error is set,
    // the expected message. A missing title is accepted, whereas a blank reply, an empty plan or
    // svg, or an svg section that is not an svg element fails.
    for (const auto& c : std::initializer_list<Case>{
             {std::string(kCard), "正弦", "x = 1", "<svg viewBox=\"0 0 1 1\"/>", ""},
             {fenced, "正弦", "x = 1", "<svg viewBox=\"0 0 1 1\"/>", ""},
             // Only a reply that begins with a fence is unwrapped; prose around the tags is ignored.
             {"好的：\n" + std::string(kCard) + "\n完成", "正弦", "x = 1", "<svg viewBox=\"0 0 1 1\"/>", ""},
             {"<plan>p</plan><svg_code><svg/></svg_code>", "", "p", "<svg/>", ""},
             // The first closing tag after the first opening tag ends a section.
             {"<title>a</title><title>b</title><plan> p </plan></plan><svg_code><svg>x</svg></svg_code>", "a", "p",
              "<svg>x</svg>", ""},
             {"  \n\u3000", "", "", "", "AI 没有返回 design card 内容"},
             {"<title>t</title><plan>p</plan><svg_code>rect</svg_code>", "", "", "", "AI 返回的 svg 格式无效"},
             {"<svg_code><svg/></svg_code>", "", "", "", "AI 返回的 design plan 为空"},
             {"<plan>p</plan><svg_code> </svg_code>", "", "", "", "AI 返回的 design svg 为空"},
             {"<plan>p<svg_code><svg/></svg_code>", "", "", "", "AI 返回的 design plan 为空"},
             // An opening fence without a line feed leaves nothing.
             {"```<plan>p</plan><svg_code><svg/></svg_code>", "", "", "", "AI 返回的 design plan 为空"},
         }) {
        auto parsed = ParseReply(c.reply);
        // Rows with an error check only the message; continue keeps the loop going so every row is
        // checked.
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed) << c.reply;
            EXPECT_EQ(parsed.error().Message(), c.error) << c.reply;
            continue;
        }
        ASSERT_TRUE(parsed) << c.reply << ": " << parsed.error().Message();
        EXPECT_EQ(parsed->title, c.title) << c.reply;
        EXPECT_EQ(parsed->plan, c.plan) << c.reply;
        EXPECT_EQ(parsed->svg, c.svg) << c.reply;
    }
}

// The prompt texts carry surrounding white space, which the tests expect to be trimmed from the
// system prompt. custom.txt stays unread, because the system prompts checked below come only from
// the generate and optimize entries.
struct Fixture {
    FakeChat chat;
    FakePrompts prompts;
    CardAI service{chat, prompts};
    Fixture() {
        prompts.texts[glyphwick::ai::prompts::PromptName("generate")] = "  生成提示\n";
        prompts.texts[glyphwick::ai::prompts::PromptName("optimize")] = "\n优化提示 ";
        prompts.texts["custom.txt"] = "code prompt, never used here";
    }
};

TEST(CardAI, GenerateSendsTheSelectionWithItsImages) {
    Fixture f;
    f.chat.replies.push_back(std::string(kCard));
    // Trace of the expected prompt. The blank text item is dropped and the other is trimmed, and
    // the video item is ignored. Images are numbered 1 to 3 and labelled by alt, then name, then
    // "图片" with the item's 1-based place in the whole selection (here 3), followed by the trimmed
    // relative path in parentheses. Only images with a data URL are sent, trimmed.
    std::vector<SelectionItem> selection{
        {.kind = "text", .text = "  "},
        {.kind = "text", .text = " 画出 y = sin x \n"},
        {.kind = "image", .dataUrl = " data:image/png;base64,AAAA ", .relativePath = " assets/001-a.png "},
        {.kind = "video", .text = "ignored"},
        {.kind = "image", .name = "图", .alt = " 坐标系 "},
        {.kind = "image", .name = " 草图 ", .dataUrl = "data:image/jpeg;base64,BBBB"},
    };
    // The settings' mode "custom" is copied both into the chat request and into the draft's
    // source.
    auto draft = f.service.Generate({}, {.sceneName = "圆", .selection = selection, .settings = {"custom", "", "", ""}});
    ASSERT_TRUE(draft) << draft.error().Message();
    EXPECT_EQ(draft->title, "正弦");
    EXPECT_EQ(draft->source, "custom");
    ASSERT_EQ(f.chat.requests.size(), 1u);
    const auto& sent = f.chat.requests[0];
    EXPECT_EQ(sent.systemPrompt, "生成提示");
    EXPECT_EQ(sent.userPrompt,
              "场景名：圆\n\n请根据选中内容生成一个 design card。\n\n选中文本：\n1. 画出 y = sin x\n\n选中图片：\n"
              "1. 图片 3 (assets/001-a.png)\n2. 坐标系 ()\n3. 草图 ()");
    EXPECT_EQ(sent.images, (std::vector<std::string>{"data:image/png;base64,AAAA", "data:image/jpeg;base64,BBBB"}));
    EXPECT_EQ(sent.settings.mode, "custom");
}

TEST(CardAI, GenerateWithoutItemsAsksForTheCardAlone) {
    // With no items, neither section heading appears, not even empty.
    EXPECT_EQ(GenerateUserPrompt({.sceneName = "圆"}), "场景名：圆\n\n请根据选中内容生成一个 design card。");
}

TEST(CardAI, OptimizeSendsTheCardAsReadAndNoImages) {
    Fixture f;
    f.chat.replies.push_back("```\n" + std::string(kCard) + "\n```");
    // The instruction is trimmed, while the current plan and svg are embedded as given, trailing
    // line feed included; that is why a blank line precedes each closing fence. The fenced reply
    // is unwrapped before parsing.
    auto draft = f.service.Optimize({}, {.sceneName = "圆",
                                         .cardId = "card-002",
                                         .currentPlan = "plan\n",
                                         .currentSvg = "<svg/>\n",
                                         .instruction = "  更大一些 \n",
                                         .settings = {"free", "", "", ""}});
    ASSERT_TRUE(draft) << draft.error().Message();
    EXPECT_EQ(draft->plan, "x = 1");
    EXPECT_EQ(draft->source, "free");
    ASSERT_EQ(f.chat.requests.size(), 1u);
    EXPECT_EQ(f.chat.requests[0].systemPrompt, "优化提示");
    EXPECT_EQ(f.chat.requests[0].userPrompt,
              "场景名：圆\n卡片ID：card-002\n\n用户优化要求：\n更大一些\n\n当前 plan.py：\n```python\nplan\n\n```\n\n"
              "当前 preview.svg：\n```svg\n<svg/>\n\n```");
    EXPECT_TRUE(f.chat.requests[0].images.empty());
}

TEST(CardAI, ChatAndParseErrorsComeBackUnchanged) {
    Fixture f;
    // Replies are used in order: the chat failure goes to Generate and the unparseable text to
    // Optimize, and both messages come back untouched.
    f.chat.replies.push_back(Fail("AI 服务返回错误 (HTTP 429)"));
    f.chat.replies.push_back(std::string("<plan>p</plan><svg_code>no picture</svg_code>"));
    EXPECT_EQ(f.service.Generate({}, {.sceneName = "圆"}).error().Message(), "AI 服务返回错误 (HTTP 429)");
    EXPECT_EQ(f.service.Optimize({}, {.sceneName = "圆"}).error().Message(), "AI 返回的 svg 格式无效");
}

}  // namespace
}  // namespace glyphwick::ai::cards
