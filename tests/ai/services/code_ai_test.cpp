/*
 * Tests CodeAI, which takes a system prompt from FakePrompts, builds a user message from the
 * request, sends both through FakeChat, and turns the reply into code or a patch. Generate serves
 * only the visualize kind and takes code from a fenced block. Repair and Optimize each use their
 * own prompt and return the patch text. FakeChat hands out its queued replies in order and records
 * each request and whether its stop token was stopped.
 */
#include "ai/prompting/code_ai.h"

#include <gtest/gtest.h>

#include "fake_chat.h"

namespace glyphwick::ai::prompting {
namespace {

using testing::FakeChat;
using testing::FakePrompts;

class CodeAIService : public ::testing::Test {
protected:
    CodeAIService() {
        // The padding on these texts shows that system prompts are trimmed before sending.
        prompts.texts = {{"custom.txt", "\n 生成提示 \n"},
                         {prompts::PromptName("repair"), " 修复提示\n"},
                         {prompts::PromptName("optimize"), "优化提示"}};
    }
    provider::Settings custom{.mode = "custom", .url = "http://127.0.0.1:9/v1", .key = "k", .model = "m"};
    provider::Settings free{.mode = "free", .url = "", .key = "", .model = ""};
    FakeChat chat;
    FakePrompts prompts;
    // chat and prompts are declared before service, so they exist when service is built from them.
    CodeAI service{chat, prompts};
};

TEST_F(CodeAIService, GenerateSendsPromptSelectionAndImages) {
    // The code comes from the fenced python block, without the fence lines or the final newline;
    // the chat text around it is dropped.
    chat.replies.push_back("好的\n```python\nimport matplotlib.pyplot as plt\nplt.show()\n```\n");
    GenerationRequest request{.kind = "visualize",
                              .sceneName = "抛物线",
                              .currentCode = "old = 1",
                              .settings = custom,
                              .selection = {{.kind = "text", .text = "画出 y=x^2"},
                                            {.kind = "image", .name = "a.png", .dataUrl = "data:image/png;base64,AA"}}};
    std::stop_source stop;
    stop.request_stop();
    auto got = service.Generate(stop.get_token(), request);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->code, "import matplotlib.pyplot as plt\nplt.show()");
    EXPECT_EQ(got->source, "custom");
    ASSERT_EQ(chat.requests.size(), 1u);
    const auto& sent = chat.requests[0];
    EXPECT_EQ(sent.systemPrompt, "生成提示");
    // The user message holds the scene name, then the numbered selected texts and images. The
    // image line is its name followed by "()" here. currentCode is not part of a generation
    // message.
    EXPECT_EQ(sent.userPrompt, "场景名：抛物线\n\n选中的文本：\n1. 画出 y=x^2\n\n选中的图片：\n1. a.png ()");
    // Only the image part's data URL is sent as an image.
    EXPECT_EQ(sent.images, std::vector<std::string>{"data:image/png;base64,AA"});
    EXPECT_EQ(sent.settings.url, custom.url);
    EXPECT_EQ(sent.settings.key, custom.key);
    EXPECT_TRUE(chat.stopSeen[0]);  // the caller's token reaches the client
}

TEST_F(CodeAIService, GenerateRefusesOtherKindsWithoutACall) {
    // A kind other than visualize fails with kMsgKindRefused before any chat call.
    auto got = service.Generate({}, {.kind = "designcard", .settings = custom});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), kMsgKindRefused);
    EXPECT_TRUE(chat.requests.empty());
}

TEST_F(CodeAIService, GenerateEmptyCodeIsNoError) {
    // A lone opening fence gives empty code, which still counts as success. source repeats the
    // settings mode.
    chat.replies.push_back("```python");
    auto got = service.Generate({}, {.kind = "visualize", .settings = free});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->code, "");
    EXPECT_EQ(got->source, "free");
}

TEST_F(CodeAIService, RepairAndOptimiseAskWithTheirOwnPromptsAndMessages) {
    struct Case {
        std::string_view name, systemPrompt, userPrompt;
    };
    std::string code = "x = 1\nprint(y)\n";
    auto patch = ">>>Acode\nprint(y)\n<<<Acode\n>>>Bcode\nprint(x)\n<<<Bcode";
    // The first reply wraps the patch in a fence and the second is bare; both must give the same
    // patch.
    chat.replies = {std::string("```\n") + patch + "\n```", patch};
    // detail is trimmed, so " NameError " appears as "NameError" under the error heading.
    auto repaired = service.Repair({}, {.sceneName = "s", .currentCode = code, .detail = " NameError ", .settings = custom});
    auto optimised = service.Optimize({}, {.sceneName = "s", .currentCode = code, .detail = "改成 x", .settings = custom});
    ASSERT_TRUE(repaired.has_value()) << repaired.error().Message();
    ASSERT_TRUE(optimised.has_value()) << optimised.error().Message();
    EXPECT_EQ(repaired->patch, patch);
    EXPECT_EQ(optimised->patch, patch);
    EXPECT_EQ(repaired->source, "custom");
    ASSERT_EQ(chat.requests.size(), 2u);
    for (auto [i, c] : {std::pair<int, Case>{0, {"repair", "修复提示", "运行错误：\nNameError"}},
                        std::pair<int, Case>{1, {"optimize", "优化提示", "用户微调要求：\n改成 x"}}}) {
        const auto& sent = chat.requests[static_cast<std::size_t>(i)];
        EXPECT_EQ(sent.systemPrompt, c.systemPrompt) << c.name;
        // The two messages differ only in the heading before detail. Both end with the full code
        // in a python fence, and since the code already ends in a newline, a blank line comes
        // before the closing fence.
        EXPECT_EQ(sent.userPrompt, "场景名：s\n\n" + std::string(c.userPrompt) +
                                       "\n\n完整源代码：\n```python\nx = 1\nprint(y)\n\n```")
            << c.name;
        EXPECT_TRUE(sent.images.empty()) << c.name;
    }
}

TEST_F(CodeAIService, BlankPatchesAndChatErrors) {
    // The three replies are used in order: a fence with nothing inside, blank text, then a chat
    // failure.
    chat.replies = {"```python", "  \n", Fail("AI 服务返回了空内容")};
    auto noFix = service.Repair({}, {.sceneName = "s", .settings = custom});
    auto noTweak = service.Optimize({}, {.sceneName = "s", .settings = custom});
    auto failed = service.Repair({}, {.sceneName = "s", .settings = custom});
    ASSERT_FALSE(noFix.has_value());
    ASSERT_FALSE(noTweak.has_value());
    ASSERT_FALSE(failed.has_value());
    // An empty patch becomes an error that names the operation, one message for repair and another
    // for optimize.
    EXPECT_EQ(noFix.error().Message(), "AI 修复没有返回可用补丁");
    EXPECT_EQ(noTweak.error().Message(), "AI 优化没有返回可用补丁");
    EXPECT_EQ(failed.error().Message(), "AI 服务返回了空内容");  // passed on unchanged
}

TEST_F(CodeAIService, MissingPromptSendsAnEmptySystemMessage) {
    // With no prompt texts at all, generation still calls the chat, with an empty system prompt.
    prompts.texts.clear();
    chat.replies.push_back("x = 1");
    ASSERT_TRUE(service.Generate({}, {.kind = "visualize", .settings = custom}).has_value());
    EXPECT_EQ(chat.requests.at(0).systemPrompt, "");
}

}  // namespace
}  // namespace glyphwick::ai::prompting
