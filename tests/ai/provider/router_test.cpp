#include "ai/provider/router.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace glyphwick::ai::provider {
namespace {

// Records what the provider asked for and answers with a scripted result.
struct FakeCompleter final : openai::Completer {
    struct Seen {
        openai::Request request;
        bool stopRequested;
    };
    std::vector<Seen> seen;
    Result<std::string> answer = std::string("reply");

    Result<std::string> Complete(std::stop_token stop, const openai::Request& request) override {
        seen.push_back({request, stop.stop_requested()});
        return answer;
    }
};

struct Fakes {
    FakeCompleter* free;
    FakeCompleter* custom;
    std::unique_ptr<Router> router;
};

Fakes makeRouter(std::string freeURL = "http://127.0.0.1:9/free/v1") {
    auto free = std::make_unique<FakeCompleter>();
    auto custom = std::make_unique<FakeCompleter>();
    Fakes fakes{free.get(), custom.get(), nullptr};
    fakes.router = std::make_unique<Router>(FreeClient(std::move(free), [freeURL] { return freeURL; }),
                                            CustomClient(std::move(custom)));
    return fakes;
}

ChatRequest chatRequest(std::string mode) {
    return ChatRequest{
        .settings = {.mode = std::move(mode), .url = " https://user.test/v1/ ", .key = " sk-user ", .model = " m-user "},
        .systemPrompt = "系统",
        .userPrompt = "画一个圆",
        .images = {"data:image/png;base64,AAA", "  ", "data:image/jpeg;base64,BBB"},
    };
}

TEST(Router, RoutesByTheExactMode) {
    struct Case {
        std::string mode;
        bool toFree;
    };
    for (const auto& c : std::initializer_list<Case>{{"free", true},
                                                     {"", false},
                                                     {"Free", false},
                                                     {"FREE", false},
                                                     {" free", false},
                                                     {"free ", false},
                                                     {"custom", false},
                                                     {"other", false}}) {
        auto fakes = makeRouter();
        auto reply = fakes.router->Chat({}, chatRequest(c.mode));
        EXPECT_EQ(reply.value_or("<error>"), "reply") << "'" << c.mode << "'";
        EXPECT_EQ(fakes.free->seen.size(), c.toFree ? 1u : 0u) << "'" << c.mode << "'";
        EXPECT_EQ(fakes.custom->seen.size(), c.toFree ? 0u : 1u) << "'" << c.mode << "'";
    }
}

TEST(Router, FreeModeSendsTheFixedModelAndNoKey) {
    auto fakes = makeRouter();
    ASSERT_TRUE(fakes.router->Chat({}, chatRequest("free")));
    ASSERT_EQ(fakes.free->seen.size(), 1u);
    const auto& sent = fakes.free->seen[0].request;
    EXPECT_EQ(sent.baseURL, "http://127.0.0.1:9/free/v1");
    EXPECT_EQ(sent.apiKey, "");
    EXPECT_EQ(sent.model, "free-plan");
    EXPECT_EQ(sent.mode, "free");
    EXPECT_FALSE(sent.requireAPIKey);
    EXPECT_EQ(sent.systemPrompt, "系统");
    EXPECT_EQ(sent.userPrompt, "画一个圆");
    EXPECT_EQ(sent.images, chatRequest("free").images);
}

TEST(Router, CustomModeSendsTheUsersEndpointUnchanged) {
    auto fakes = makeRouter();
    ASSERT_TRUE(fakes.router->Chat({}, chatRequest("Free")));
    ASSERT_EQ(fakes.custom->seen.size(), 1u);
    const auto& sent = fakes.custom->seen[0].request;
    // Trimming is the client's business; the provider copies the fields as they came.
    EXPECT_EQ(sent.baseURL, " https://user.test/v1/ ");
    EXPECT_EQ(sent.apiKey, " sk-user ");
    EXPECT_EQ(sent.model, " m-user ");
    EXPECT_EQ(sent.mode, "custom");
    EXPECT_TRUE(sent.requireAPIKey);
    EXPECT_EQ(sent.systemPrompt, "系统");
    EXPECT_EQ(sent.userPrompt, "画一个圆");
    EXPECT_EQ(sent.images, chatRequest("").images);
}

TEST(Router, ReturnsTheChosenClientsAnswerAndPassesTheStopOn) {
    for (std::string mode : {"free", "custom"}) {
        auto fakes = makeRouter();
        auto* chosen = mode == "free" ? fakes.free : fakes.custom;
        chosen->answer = std::unexpected(Error("请求被拒绝（鉴权或模型不被允许）。"));
        std::stop_source stop;
        stop.request_stop();
        auto reply = fakes.router->Chat(stop.get_token(), chatRequest(mode));
        ASSERT_FALSE(reply) << mode;
        EXPECT_EQ(reply.error().Message(), "请求被拒绝（鉴权或模型不被允许）。");
        ASSERT_EQ(chosen->seen.size(), 1u);
        EXPECT_TRUE(chosen->seen[0].stopRequested) << mode;
    }
}

TEST(Router, FreeModeWithoutAnEndpointFailsBeforeSending) {
    for (std::string url : {"", "  \t"}) {
        auto fakes = makeRouter(url);
        auto reply = fakes.router->Chat({}, chatRequest("free"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().Message(), kFreeNotConfigured);
        EXPECT_TRUE(fakes.free->seen.empty());
        EXPECT_TRUE(fakes.custom->seen.empty());
    }
}

class FreeURLEnv : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv(kName))
            old_ = old;
    }
    void TearDown() override {
        if (old_)
            ::setenv(kName, old_->c_str(), 1);
        else
            ::unsetenv(kName);
    }
    static constexpr const char* kName = "GLYPHWICK_FREE_API_BASE_URL";
    std::optional<std::string> old_;
};

TEST_F(FreeURLEnv, TheVariableWinsWhenItHoldsMoreThanWhiteSpace) {
    struct Case {
        const char* env;
        std::string want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {nullptr, BuiltInFreeBaseURL()},
             {"", BuiltInFreeBaseURL()},
             {" \t\n", BuiltInFreeBaseURL()},
             {"\u3000", BuiltInFreeBaseURL()},
             {" http://127.0.0.1:8123/free/v1 ", "http://127.0.0.1:8123/free/v1"},
         }) {
        if (c.env)
            ::setenv(kName, c.env, 1);
        else
            ::unsetenv(kName);
        EXPECT_EQ(freeBaseURL(), c.want) << (c.env ? c.env : "(unset)");
    }
}

TEST_F(FreeURLEnv, TheDefaultFreeClientReadsTheVariableAtEachCall) {
    auto fake = std::make_unique<FakeCompleter>();
    auto* seen = fake.get();
    FreeClient client(std::move(fake));
    ::setenv(kName, "http://127.0.0.1:1/free/v1", 1);
    ASSERT_TRUE(client.Chat({}, chatRequest("free")));
    ::setenv(kName, "http://127.0.0.1:2/free/v1", 1);
    ASSERT_TRUE(client.Chat({}, chatRequest("free")));
    ASSERT_EQ(seen->seen.size(), 2u);
    EXPECT_EQ(seen->seen[0].request.baseURL, "http://127.0.0.1:1/free/v1");
    EXPECT_EQ(seen->seen[1].request.baseURL, "http://127.0.0.1:2/free/v1");
}

TEST(BuiltInFreeBaseURL, IsEmptyOrEndsInTheFreePath) {
    auto url = BuiltInFreeBaseURL();
    EXPECT_TRUE(url.empty() || (url.ends_with("/free/v1") && !url.ends_with("//free/v1"))) << url;
}

TEST(ToProviderSettings, CopiesTheFourFieldsUnchanged) {
    struct ServiceSettings {
        std::string mode, url, key, model;
    };
    auto out = ToProviderSettings(ServiceSettings{" Free ", " u/ ", " k ", " m "});
    EXPECT_EQ(out.mode, " Free ");
    EXPECT_EQ(out.url, " u/ ");
    EXPECT_EQ(out.key, " k ");
    EXPECT_EQ(out.model, " m ");
}

}  // namespace
}  // namespace glyphwick::ai::provider
