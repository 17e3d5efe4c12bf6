/*
 * Tests Router, which hands a ChatRequest to either FreeClient or CustomClient, each wrapping an
 * openai::Completer. FakeCompleter records each openai::Request and its stop state and returns a
 * scripted result, so the tests can see which client was chosen and what it built. Only the exact
 * mode "free" reaches the free client, which uses a fixed model, no key, and a base URL read from
 * a function at every call. Any other mode reaches the custom client, which copies the user's
 * settings unchanged.
 */
#include "ai/provider/router.h"

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/env_var.h"

namespace glyphwick::ai::provider {
namespace {

// Records what the provider asked for and answers with a scripted result.
struct FakeCompleter final : openai::Completer {
    // One record per Complete call. stopRequested is sampled at call time, so a token stopped
    // before Chat shows true.
    struct Seen {
        openai::Request request;
        bool stopRequested;
    };
    std::vector<Seen> seen;
    // Success by default, so routing tests need no setup; tests set an error to exercise failure
    // paths.
    Result<std::string> answer = std::string("reply");

    Result<std::string> Complete(std::stop_token stop, const openai::Request& request) override {
        seen.push_back({request, stop.stop_requested()});
        return answer;
    }
};

// Raw pointers into completers owned by router; they are valid only while router lives.
struct Fakes {
    FakeCompleter* free;
    FakeCompleter* custom;
    std::unique_ptr<Router> router;
};

// The URL lambda captures freeURL by value, so each router keeps its own endpoint; only the fake
// ever sees it.
Fakes makeRouter(std::string freeURL = "http://127.0.0.1:9/free/v1") {
    auto free = std::make_unique<FakeCompleter>();
    auto custom = std::make_unique<FakeCompleter>();
    // The pointers are taken before the unique_ptrs are moved into the clients, which leaves free
    // and custom null.
    Fakes fakes{free.get(), custom.get(), nullptr};
    fakes.router = std::make_unique<Router>(FreeClient(std::move(free), [freeURL] { return freeURL; }),
                                            CustomClient(std::move(custom)));
    return fakes;
}

// URL, key and model carry padding, and the images include a blank entry, so the tests can show
// what each provider passes on untouched.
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
    // Matching is exact and case-sensitive. Any change of case or spacing, or an empty mode, goes
    // to the custom client.
    for (const auto& c : std::initializer_list<Case>{{"free", true},
                                                     {"", false},
                                                     {"Free", false},
                                                     {"FREE", false},
                                                     {" free", false},
                                                     {"free ", false},
                                                     {"custom", false},
                                                     {"other", false}}) {
        auto fakes = makeRouter();
        // Both fakes answer "reply", so the answer alone cannot tell the route; the seen counts
        // do.
        auto reply = fakes.router->Chat({}, chatRequest(c.mode));
        EXPECT_EQ(reply.value_or("<error>"), "reply") << "'" << c.mode << "'";
        EXPECT_EQ(fakes.free->seen.size(), c.toFree ? 1u : 0u) << "'" << c.mode << "'";
        EXPECT_EQ(fakes.custom->seen.size(), c.toFree ? 0u : 1u) << "'" << c.mode << "'";
    }
}

TEST(Router, EachProviderFillsTheClientRequest) {
    const auto images = chatRequest("").images;
    struct Case {
        std::string mode;
        bool toFree;
        openai::Request want;
    };
    for (const auto& c : std::initializer_list<Case>{
             // Free mode: the fixed model and no key, even though the user's URL, key and model came along.
             {"free", true, {"http://127.0.0.1:9/free/v1", "", "free-plan", "free", false, "系统", "画一个圆", images}},
             // Trimming is the client's business; the custom provider copies the fields as they came.
             {"Free", false,
              {" https://user.test/v1/ ", " sk-user ", " m-user ", "custom", true, "系统", "画一个圆", images}},
         }) {
        auto fakes = makeRouter();
        ASSERT_TRUE(fakes.router->Chat({}, chatRequest(c.mode)));
        auto& seen = (c.toFree ? fakes.free : fakes.custom)->seen;
        ASSERT_EQ(seen.size(), 1u) << c.mode;
        const auto& got = seen[0].request;
        // Compares only these eight fields, so any other Request member does not affect the test.
        EXPECT_EQ(std::tie(got.baseURL, got.apiKey, got.model, got.mode, got.requireAPIKey, got.systemPrompt,
                           got.userPrompt, got.images),
                  std::tie(c.want.baseURL, c.want.apiKey, c.want.model, c.want.mode, c.want.requireAPIKey,
                           c.want.systemPrompt, c.want.userPrompt, c.want.images))
            << c.mode;
    }
}

TEST(Router, ReturnsTheChosenClientsAnswerAndPassesTheStopOn) {
    for (std::string mode : {"free", "custom"}) {
        auto fakes = makeRouter();
        auto* chosen = mode == "free" ? fakes.free : fakes.custom;
        // Only the chosen fake fails, and its Error must reach the caller unchanged.
        chosen->answer = std::unexpected(Error("请求被拒绝（鉴权或模型不被允许）。"));
        std::stop_source stop;
        // The source is stopped before the call, so the recorded flag shows that Chat forwards the
        // caller's token.
        stop.request_stop();
        auto reply = fakes.router->Chat(stop.get_token(), chatRequest(mode));
        ASSERT_FALSE(reply) << mode;
        EXPECT_EQ(reply.error().Message(), "请求被拒绝（鉴权或模型不被允许）。");
        ASSERT_EQ(chosen->seen.size(), 1u);
        EXPECT_TRUE(chosen->seen[0].stopRequested) << mode;
    }
}

TEST(Router, FreeModeWithoutAnEndpointFailsBeforeSending) {
    // With an empty or whitespace-only free URL, Chat returns kFreeNotConfigured and neither
    // completer is called.
    for (std::string url : {"", "  \t"}) {
        auto fakes = makeRouter(url);
        auto reply = fakes.router->Chat({}, chatRequest("free"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().Message(), kFreeNotConfigured);
        EXPECT_TRUE(fakes.free->seen.empty());
        EXPECT_TRUE(fakes.custom->seen.empty());
    }
}

constexpr const char* kFreeURLVariable = "GLYPHWICK_FREE_API_BASE_URL";

TEST(FreeBaseURL, TheVariableWinsWhenItHoldsMoreThanWhiteSpace) {
    // Starts with the variable unset; Set changes it for each case.
    testing::ScopedEnv env(kFreeURLVariable, nullptr);
    struct Case {
        const char* env;
        std::string want;
    };
    // Blank values, including a lone full-width space U+3000, fall back to the built-in URL.
    // Otherwise surrounding spaces are trimmed.
    for (const auto& c : std::initializer_list<Case>{
             {nullptr, BuiltInFreeBaseURL()},
             {"", BuiltInFreeBaseURL()},
             {" \t\n", BuiltInFreeBaseURL()},
             {"\u3000", BuiltInFreeBaseURL()},
             {" http://127.0.0.1:8123/free/v1 ", "http://127.0.0.1:8123/free/v1"},
         }) {
        env.Set(c.env);
        EXPECT_EQ(freeBaseURL(), c.want) << (c.env ? c.env : "(unset)");
    }
}

TEST(FreeBaseURL, TheDefaultFreeClientReadsTheVariableAtEachCall) {
    testing::ScopedEnv env(kFreeURLVariable, nullptr);
    auto fake = std::make_unique<FakeCompleter>();
    auto* seen = fake.get();
    // No URL function is passed, so this client reads the variable on every Chat, and changing it
    // between calls changes the request.
    FreeClient client(std::move(fake));
    env.Set("http://127.0.0.1:1/free/v1");
    ASSERT_TRUE(client.Chat({}, chatRequest("free")));
    env.Set("http://127.0.0.1:2/free/v1");
    ASSERT_TRUE(client.Chat({}, chatRequest("free")));
    ASSERT_EQ(seen->seen.size(), 2u);
    EXPECT_EQ(seen->seen[0].request.baseURL, "http://127.0.0.1:1/free/v1");
    EXPECT_EQ(seen->seen[1].request.baseURL, "http://127.0.0.1:2/free/v1");
}

TEST(BuiltInFreeBaseURL, IsEmptyOrEndsInTheFreePath) {
    auto url = BuiltInFreeBaseURL();
    // The URL must be empty, or end in /free/v1 with no doubled slash: a base with a trailing
    // slash would give //free/v1 and fail.
    EXPECT_TRUE(url.empty() || (url.ends_with("/free/v1") && !url.ends_with("//free/v1"))) << url;
}

TEST(ToProviderSettings, CopiesTheFourFieldsUnchanged) {
    // A struct declared here is accepted as is, and its four fields are copied without trimming.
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
