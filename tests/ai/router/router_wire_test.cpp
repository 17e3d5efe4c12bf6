// The router over real chat-completions clients, against the fake server: what each mode puts on
// the wire.

#include <memory>

#include <gtest/gtest.h>

#include "ai/openai/client.h"
#include "ai/provider/router.h"
#include "fakes/chat_server.h"

namespace glyphwick::ai::provider {
namespace {

class RouterOnTheWire : public ::testing::Test {
protected:
    fakes::ChatServer server;
    // The lambda reads the server's URL when Chat runs. server is declared first, so it exists
    // before router.
    Router router{FreeClient(std::make_unique<openai::Client>(), [this] { return server.URL() + "/free/v1"; }),
                  CustomClient(std::make_unique<openai::Client>())};

    ChatRequest request(std::string mode) {
        // The URL has a trailing slash, yet the expected path is /v1/chat/completions, so no
        // doubled slash is sent.
        return ChatRequest{
            .settings = {.mode = std::move(mode), .url = server.URL() + "/v1/", .key = "sk-用户", .model = "my-model"},
            .systemPrompt = "系统",
            .userPrompt = "画一个圆",
            .images = {"data:image/png;base64,AAAA", "data:image/png;base64,BBBB"},
        };
    }
};

TEST_F(RouterOnTheWire, FreeModeSendsTheFreeModelAndNoKeyEvenWithACustomKey) {
    // A streamed reply in two chunks, which must arrive joined.
    server.Always(fakes::Reply::Stream({"好", "的"}));
    auto reply = router.Chat({}, request("free"));
    ASSERT_TRUE(reply) << reply.error().Message();
    EXPECT_EQ(*reply, "好的");
    auto sent = server.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/free/v1/chat/completions");
    EXPECT_EQ(sent[0].Json()["model"], "free-plan");
    // The settings carry a key, but free mode must send no Authorization header at all.
    EXPECT_FALSE(sent[0].HasHeader("Authorization"));
}

TEST_F(RouterOnTheWire, CustomModeSendsTheBearerKeyModelAndImagesInOrder) {
    server.Always(fakes::Reply::Json("好"));
    // Every mode other than exactly "free", including the empty mode and "Free", must take the
    // custom path with the bearer key.
    for (const char* mode : {"custom", "", "Free"}) {
        server.ClearRequests();
        auto reply = router.Chat({}, request(mode));
        ASSERT_TRUE(reply) << mode << ": " << reply.error().Message();
        auto sent = server.Requests();
        ASSERT_EQ(sent.size(), 1u) << mode;
        EXPECT_EQ(sent[0].path, "/v1/chat/completions") << mode;
        EXPECT_EQ(sent[0].Header("Authorization"), "Bearer sk-用户") << mode;
        auto body = sent[0].Json();
        EXPECT_EQ(body["model"], "my-model") << mode;
        // The second message carries the images, and their URLs must come out in request order.
        auto content = body["messages"][1]["content"];
        ASSERT_TRUE(content.is_array()) << mode;
        std::vector<std::string> urls;
        for (auto& part : content)
            if (part["type"] == "image_url")
                urls.push_back(part["image_url"]["url"]);
        EXPECT_EQ(urls, (std::vector<std::string>{"data:image/png;base64,AAAA", "data:image/png;base64,BBBB"})) << mode;
    }
}

}  // namespace
}  // namespace glyphwick::ai::provider
