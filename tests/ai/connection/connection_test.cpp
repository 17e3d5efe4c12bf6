/*
 * Tests Connections::Test and DetectLocal against a fake chat server on loopback. Each test
 * scripts the server's chat and model-list replies, runs one connection check, and then inspects
 * both the returned Outcome (ok flag, message, models, latency) and the requests the server
 * recorded. The fixture unsets every proxy variable for its whole life. It builds the service with
 * a one-second test limit, a 300 ms limit for local probes, and a callback that reads freeURL at
 * call time. Cases that would need a name lookup run only where the test sits on a loopback-only
 * network.
 */
#include "ai/connection/connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ai/provider/router.h"
#include "fakes/chat_server.h"
#include "fakes/plain_listener.h"
#include "support/env_var.h"
#include "support/isolated_net.h"

namespace glyphwick::ai::connection {
namespace {

using fakes::Reply;
using namespace std::chrono_literals;

// The key is long and distinctive, so every message and every JSON dump can be searched for it to
// show that it never comes back out.
constexpr std::string_view kKey = "sk-connection-test-0123456789";

// A loopback port where nothing listens.
int closedPort() {
    // Binding to port 0 makes the system pick a free loopback port; getsockname reads that port
    // back, and closing the socket leaves nothing listening there, so a connection to it is
    // refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Holding the headers keeps the client waiting with no answer until its own time limit, a cancel
// or Shutdown ends the call.
Reply hold() {
    Reply reply;
    reply.holdHeaders = true;
    return reply;
}

class ConnectionTest : public ::testing::Test {
protected:
    // Each ScopedEnv is kept in env_, so the unset variables stay unset until the fixture is
    // destroyed; both spellings of each name are listed.
    ConnectionTest() {
        // Nothing in these tests may go through a proxy.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            env_.push_back(std::make_unique<testing::ScopedEnv>(name, nullptr));
    }

    // The defaults make a complete custom setting, so each case changes one field (an empty key,
    // an empty model, another URL) to provoke exactly one failure.
    provider::Settings custom(std::string url, std::string_view key = kKey, std::string model = "fake-model") {
        return {.mode = "custom", .url = std::move(url), .key = std::string(key), .model = std::move(model)};
    }
    // With this base the chat request lands on /v1/chat/completions, which the success test
    // checks.
    std::string base() const { return server.URL() + "/v1"; }

    fakes::ChatServer server;
    std::string freeURL;
    std::vector<presets::Preset> presets;
    // presets and freeURL are declared above the service so they exist when it is built.
    // DetectsTheLocalServersThatAnswer fills presets after construction and still expects the
    // service to see them. The lambda reads freeURL on each call, so a test can set it later. The
    // 1 s test limit is the figure the time-out case expects in its message.
    Connections service{presets, [this] { return freeURL; }, Limits{.test = 1s, .local = 300ms}};

private:
    std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
};

// Every failure of the list gets its own plain words; none carries the key, whatever the service echoed.
TEST_F(ConnectionTest, EveryFailureSaysWhatIsWrong) {
    // The body repeats the key the way a service might; the "other status" row expects it back
    // masked as asterisks.
    const std::string echo = R"({"error":{"message":"Incorrect API key provided: )" + std::string(kKey) + R"("}})";
    fakes::PlainListener plain;
    // want is a prefix of the expected message; answered is true only where the server gave an
    // HTTP reply, which is the only case in which a latency is measured.
    struct Case {
        std::string name;
        Reply chat;
        Reply models;
        provider::Settings settings;
        std::string want;  // the message starts so
        std::vector<std::string> wantModels;
        bool answered;  // latencyMs is set
    };
    // Which message is chosen depends on the model list too. A 404 from chat with a working list
    // reads as an unknown model and returns the list, while 404 from both reads as a wrong
    // address. Rows with answered false either failed in transport (time-out, refused, TLS) or
    // were refused from the settings alone. Even then, the no-model row still fetches the list so
    // the user can pick a name.
    std::vector<Case> cases = {
        {"key refused", Reply::Error(401, echo), Reply::Error(401, echo), custom(base()),
         "KEY 被拒绝（401）", {}, true},
        {"not allowed", Reply::Error(403, echo), Reply::Models({"fake-model"}), custom(base()),
         "请求被拒绝（403）", {"fake-model"}, true},
        {"model unknown, listed", Reply::Error(404, echo), Reply::Models({"model-a", "model-b"}), custom(base()),
         "服务上没有模型“fake-model”（404）：请从 MODEL 的列表中选一个。", {"model-a", "model-b"}, true},
        {"model unknown as a 400", Reply::Error(400, R"({"error":"Model Not Exist"})"), Reply::Models({"model-a"}),
         custom(base()), "服务上没有模型“fake-model”（400）", {"model-a"}, true},
        {"wrong address", Reply::Error(404), Reply::Error(404), custom(base()), "服务地址不对（404）", {}, true},
        {"over quota", Reply::Error(429, echo), Reply::Models({"fake-model"}), custom(base()),
         "请求过多或额度已用完（429）", {"fake-model"}, true},
        {"other status", Reply::Error(500, echo), Reply::Error(500), custom(base()),
         "服务返回了错误 500：AI 服务返回失败：{\"error\":{\"message\":\"Incorrect API key provided: ********\"}}", {},
         true},
        {"not an OpenAI answer", Reply::Error(200, "<html>hello</html>", "text/html"), Reply::Error(404),
         custom(base()), "服务的回答无法识别（", {}, true},
        {"time-out", hold(), hold(), custom(base()), "1 秒内没有回应", {}, false},
        {"refused", Reply::Stream({"好"}), Reply::Error(404),
         custom("http://127.0.0.1:" + std::to_string(closedPort()) + "/v1"),
         "连接被拒绝：这台电脑上的模型服务没有运行", {}, false},
        {"TLS", Reply::Stream({"好"}), Reply::Error(404), custom("https://127.0.0.1:" + std::to_string(plain.Port()) + "/v1"),
         "加密连接（TLS）失败", {}, false},
        {"no URL", Reply::Stream({"好"}), Reply::Error(404), custom(" "), "请填写 URL", {}, false},
        {"no key beyond this computer", Reply::Stream({"好"}), Reply::Error(404), custom("https://api.example.com/v1", ""),
         "请填写 KEY", {}, false},
        {"a key in the clear", Reply::Stream({"好"}), Reply::Error(404), custom("http://10.0.0.2/v1"),
         "KEY 不能经未加密的 http:// 发往本机以外的 AI 服务", {}, false},
        {"no model: the list helps", Reply::Stream({"好"}), Reply::Models({"model-a"}), custom(base(), kKey, ""),
         "请填写 MODEL：要使用的模型名称，可从列表中选择。", {"model-a"}, false},
        {"free mode without a service", Reply::Stream({"好"}), Reply::Error(404),
         {.mode = "free", .url = base(), .key = std::string(kKey), .model = "m"},
         std::string(provider::kFreeNotConfigured), {}, false},
    };
    // The .invalid host is tried only on an isolated network; elsewhere the case is left out and
    // the test is marked failed, so the gap cannot pass unnoticed.
    if (testing::OnlyLoopbackNetwork())
        cases.push_back({"address not found", Reply::Stream({"好"}), Reply::Error(404),
                         custom("https://glyphwick-test.invalid/v1"), "找不到服务器", {}, false});
    else
        ADD_FAILURE() << "no network of its own (tests/app/isolated_net): the unknown host is not tried, a name "
                         "lookup could leave this machine";
    // Clearing the script each round keeps one case's reply, such as the held one, from answering
    // the next case.
    for (const auto& c : cases) {
        server.ClearScript();
        server.Always(c.chat);
        server.ServeModels(c.models);
        Outcome got = service.Test(c.settings);
        EXPECT_FALSE(got.ok) << c.name;
        EXPECT_TRUE(got.message.starts_with(c.want)) << c.name << ": " << got.message;
        // The key must be absent whatever the service echoed, both from the message here and from
        // the serialized form below.
        EXPECT_EQ(got.message.find(kKey), std::string::npos) << c.name << ": " << got.message;
        EXPECT_EQ(got.models, c.wantModels) << c.name;
        EXPECT_EQ(got.latencyMs.has_value(), c.answered) << c.name;
        auto json = ToJson(got).dump();
        EXPECT_EQ(json.find(kKey), std::string::npos) << c.name << ": " << json;
        // ToJson leaves the latencyMs field out entirely when no latency was measured, rather than
        // writing a null.
        EXPECT_EQ(json.find("\"latencyMs\"") != std::string::npos, c.answered) << json;
    }
}

// The trailing slash on the base must not double up in the path. A model named exactly like the
// key is dropped from the list, so the key cannot reach the UI that way. Exactly two requests are
// expected, chat and model list, and both carry the key as a Bearer token.
TEST_F(ConnectionTest, ASuccessListsTheModelsAndSendsTheGivenSettings) {
    server.Always(Reply::Stream({"好"}));
    // A service that echoes the key among its models has that name left out.
    server.ServeModels(Reply::Models({"fake-model", "other-model", std::string(kKey)}));
    Outcome got = service.Test(custom(base() + "/"));
    EXPECT_TRUE(got.ok) << got.message;
    EXPECT_TRUE(got.message.starts_with("连接成功：模型“fake-model”已回应，用时 ")) << got.message;
    EXPECT_EQ(got.models, (std::vector<std::string>{"fake-model", "other-model"}));
    ASSERT_TRUE(got.latencyMs.has_value());
    // Field order in the JSON is ok, message, models, latencyMs; the message and latency are taken
    // from the Outcome itself because the timing varies.
    EXPECT_EQ(ToJson(got).dump(), fmt::format(R"({{"ok":true,"message":"{}","models":["fake-model","other-model"],"latencyMs":{}}})",
                                              got.message, *got.latencyMs));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests)
        EXPECT_EQ(r.Header("Authorization"), "Bearer " + std::string(kKey)) << r.method;
    // The POST is looked up rather than indexed, so the check does not depend on which of the two
    // requests reached the server first.
    auto chat = std::ranges::find(requests, std::string("POST"), &fakes::Recorded::method);
    ASSERT_NE(chat, requests.end());
    EXPECT_EQ(chat->path, "/v1/chat/completions");
    EXPECT_EQ(chat->Json()["model"], "fake-model");
}

// A server on this computer needs no key: nothing sends an Authorization header; the free mode goes to
// its own endpoint with its fixed model.
TEST_F(ConnectionTest, NoKeyForAServerOnThisComputer) {
    server.Always(Reply::Stream({"好"}));
    server.ServeModels(Reply::Models({"qwen2.5:7b"}));
    // The empty key is accepted only because the URL is loopback; the same setting with a remote
    // https URL is refused in the table above.
    Outcome local = service.Test(custom("http://127.0.0.1:" + std::to_string(server.Port()) + "/v1", "", "qwen2.5:7b"));
    EXPECT_TRUE(local.ok) << local.message;
    // freeURL is set after the service was built; the service's lambda reads it at call time. The
    // free mode ignores the url and model given in the settings.
    freeURL = server.URL() + "/free/v1";
    Outcome free = service.Test({.mode = "free", .url = "ignored", .key = std::string(kKey), .model = "ignored"});
    EXPECT_TRUE(free.ok) << free.message;
    auto requests = server.Requests();
    // Four requests means one chat and one model list for each of the two checks, and none of them
    // may carry an Authorization header, not even the free one whose settings hold a key.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests)
        EXPECT_FALSE(r.HasHeader("Authorization")) << r.method << " " << r.path;
    auto freeChat = std::ranges::find(requests, std::string("/free/v1/chat/completions"), &fakes::Recorded::path);
    ASSERT_NE(freeChat, requests.end());
    // The free chat uses its own model name regardless of the "ignored" model in the settings.
    EXPECT_EQ(freeChat->Json()["model"], "free-plan");
}

// The free mode needs no key wherever its endpoint is (here beyond this computer, reached through a
// proxy that the fake server plays, so nothing leaves the machine).
TEST_F(ConnectionTest, TheFreeModeNeedsNoKeyAnywhere) {
    server.Always(Reply::Stream({"好"}));
    // With http_proxy pointing at the fake server, the request to free.example arrives there in
    // proxy form. The recorded path is therefore the absolute URL, which the search below relies
    // on.
    testing::ScopedEnv proxy("http_proxy", server.URL());
    freeURL = "http://free.example/free/v1";
    Outcome free = service.Test({.mode = "free", .url = "", .key = "", .model = ""});
    EXPECT_TRUE(free.ok) << free.message;
    auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests)
        EXPECT_FALSE(r.HasHeader("Authorization")) << r.path;
    EXPECT_NE(std::ranges::find(requests, std::string("http://free.example/free/v1/chat/completions"),
                                &fakes::Recorded::path),
              requests.end());
}

// Both replies are held and the limits are 600 s, so only Shutdown can end the call. Waiting for
// both holds first makes sure Shutdown hits requests in flight. The server must then see the
// client close both connections.
TEST_F(ConnectionTest, ShutdownEndsATestAtOnce) {
    server.Always(hold());
    server.ServeModels(hold());
    Connections longLived(presets, [] { return std::string(); }, Limits{.test = 600s, .local = 600s});
    Outcome got;
    std::jthread call([&] { got = longLived.Test(custom(base())); });
    ASSERT_TRUE(server.WaitHolding(0));
    ASSERT_TRUE(server.WaitHolding(1));
    longLived.Shutdown();
    call.join();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.message, "连接测试已取消。");
    EXPECT_EQ(server.WaitEnded(0), fakes::End::ClientClosed);
    EXPECT_EQ(server.WaitEnded(1), fakes::End::ClientClosed);
}

// Only the local presets that answer now are named; a silent one or one that is not running is not,
// and a hosted service is never asked.
TEST_F(ConnectionTest, DetectsTheLocalServersThatAnswer) {
    // silent holds its model list, so only the 300 ms local limit ends that probe, which must
    // close the connection. notOpenAI answers 200 with HTML, which does not count as a running
    // server.
    fakes::ChatServer silent;
    silent.ServeModels(hold());
    fakes::ChatServer notOpenAI;
    notOpenAI.ServeModels(Reply::Error(200, "<html>a web page</html>", "text/html"));
    server.ServeModels(Reply::Models({"qwen2.5:7b"}));
    auto entry = [](std::string id, std::string url) {
        return fmt::format(R"({{"id":"{}","name":"{} 本机","url":"{}","model":"m","vision":false}})", id, id, url);
    };
    auto parsed = presets::Parse(
        R"({"presets":[)" + entry("running", server.URL() + "/v1") + "," +
        entry("stopped", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1") + "," +
        entry("silent", silent.URL() + "/v1") + "," + entry("web", notOpenAI.URL() + "/v1") + "," +
        entry("hosted", "https://api.example.com/v1") + "]}");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    presets = *parsed;
    auto running = service.DetectLocal();
    ASSERT_EQ(running.size(), 1u);
    // A detected entry serializes only its name and URL.
    EXPECT_EQ(ToJson(running[0]).dump(), R"({"name":"running 本机","url":")" + server.URL() + R"(/v1"})");
    // Only the running server records a request, a keyless GET of the model list; detection sends
    // no chat request.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].path, "/v1/models");
    EXPECT_FALSE(server.Requests()[0].HasHeader("Authorization"));
    EXPECT_EQ(silent.WaitEnded(0), fakes::End::ClientClosed);
}

}  // namespace
}  // namespace glyphwick::ai::connection
