/*
 * Tests openai::Client against the fake chat server. Complete sends one streamed chat request and
 * gathers the reply text, Probe settles for the first answer, and ListModels fetches the model
 * list beside the chat endpoint. Most cases script one reply shape (SSE, plain JSON, error
 * statuses, timed pieces, held connections), flatten the Result with outcome() and compare
 * strings. They also check the recorded requests for method, path, headers and body. Other tests
 * drive cancelling through stop tokens, time limits through ClientOptions, and routing through
 * proxy variables. They also check the rule that a key goes over plain http only to this machine.
 */
#include "ai/openai/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/openai/failure.h"
#include "fakes/chat_server.h"
#include "fakes/plain_listener.h"
#include "support/env_var.h"
#include "support/isolated_net.h"

namespace glyphwick::ai::openai {
namespace {

using fakes::DeltaEvent;
using fakes::End;
using fakes::Ending;
using fakes::Piece;
using fakes::Reply;
using namespace std::chrono_literals;

// Flattens a Result into one string, "ok: " plus the text or "error: " plus the message, so each
// case compares a single value.
std::string outcome(const Result<std::string>& result) {
    return result ? "ok: " + *result : "error: " + result.error().Message();
}

ClientOptions testOptions() {
    ClientOptions options;
    // 4 << 20 is 4194304 bytes, the figure the "reply over the cap" case expects in its message.
    options.replyCap = 4 << 20;
    return options;
}

class ClientTest : public ::testing::Test {
protected:
    // The baseURL ends in a slash, yet requests must still reach /v1/chat/completions.
    // requireAPIKey follows the mode, so only custom requests insist on a key.
    Request request(std::string mode = "custom") {
        Request r;
        r.baseURL = server.URL() + "/v1/";
        r.apiKey = "sk-test";
        r.model = "gpt-test";
        r.mode = mode;
        r.requireAPIKey = mode == "custom";
        r.systemPrompt = "系统";
        r.userPrompt = "画一个圆";
        return r;
    }
    // An empty stop token means the call can only end by itself or by the client's own limits.
    std::string complete(const Request& r) { return outcome(client.Complete({}, r)); }

    fakes::ChatServer server;
    Client client{testOptions()};
};

// The content type, not the body, decides how the client reads a reply. For example, "JSON without
// choices" sends its body through Sse but labels it application/json, so it is read as one JSON
// object.
Reply withType(Reply reply, std::string type) {
    reply.contentType = std::move(type);
    return reply;
}

// Each piece is written after its delay. The ending decides whether the server then finishes
// cleanly, aborts the connection or holds it open.
Reply pieces(std::vector<Piece> list, Ending ending = Ending::Complete) {
    Reply reply;
    reply.pieces = std::move(list);
    reply.ending = ending;
    return reply;
}

const std::string kHello = DeltaEvent("Hel") + DeltaEvent("lo") + "data: [DONE]\n\n";

// The search resumes past the inserted text, so a replacement that contains its own pattern cannot
// loop. For example, "a\nb" becomes "a\r\nb" with the next search starting at 1 + 2 = 3, after the
// new "\n".
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

TEST_F(ClientTest, AnswersInEveryShape) {
    std::string halfLine = DeltaEvent("半行");
    std::string large;
    // The loop stops only once the body exceeds 5 << 20 = 5242880 bytes, well over the 4 MiB cap,
    // in events of 1000 bytes each.
    while (large.size() <= (5u << 20))
        large += DeltaEvent(std::string(1000, 'x'));
    Reply delayed = Reply::Stream({"Hel", "lo"});
    delayed.headerDelay = 300ms;
    struct Case { std::string name; Reply reply; std::string want; bool exact = true; };
    // Rows with exact false expect text from the JSON library or the transport and are checked by
    // prefix only. "line over the cap" sends one line of (1 << 20) + 10 bytes, which fails on its
    // own message although the whole reply is under the 4 MiB cap. The half-second row takes about
    // 1.5 s in all and must still succeed with default options.
    std::vector<Case> cases = {
        {"stream", Reply::Stream({"Hel", "lo"}), "ok: Hello"},
        {"charset", withType(Reply::Sse(kHello), "text/event-stream; charset=utf-8"), "ok: Hello"},
        {"capitals", withType(Reply::Sse(kHello), "TEXT/EVENT-STREAM"), "ok: Hello"},
        {"line split over delayed writes",
         pieces({{0ms, halfLine.substr(0, 40)}, {200ms, halfLine.substr(40) + "data: [DONE]\n\n"}}), "ok: 半行"},
        {"CRLF", Reply::Sse(replaceAll(kHello, "\n", "\r\n")), "ok: Hello"},
        {"comment, event and id lines", Reply::Sse(": keep-alive\n\nevent: message\nid: 1\n" + kHello), "ok: Hello"},
        {"data without a space", Reply::Sse(replaceAll(kHello, "data: ", "data:")), "ok: Hello"},
        {"plain JSON", Reply::Json("  答案 \n"), "ok: 答案"},
        {"JSON without choices", withType(Reply::Sse(R"({"choices":[]})"), "application/json"),
         "error: AI 服务未返回内容"},
        {"JSON with empty content", Reply::Json(""), "error: AI 服务返回了空内容"},
        {"stream of empty choices", Reply::Sse("data: {\"choices\":[]}\n\ndata: [DONE]\n\n"), "error: AI 服务未返回内容"},
        {"stream of empty content", Reply::Stream({"", " \n"}), "error: AI 服务返回了空内容"},
        {"stream of error objects", Reply::Sse("data: {\"error\":{\"message\":\"overloaded\"}}\n\n"),
         "error: AI 服务未返回内容"},
        {"clean end without DONE", Reply::Sse(DeltaEvent("Hel") + DeltaEvent("lo")), "ok: Hello"},
        {"bad JSON line", Reply::Sse(DeltaEvent("a") + "data: {oops\n\n"), "error: [json.exception.parse_error", false},
        {"bad JSON body", withType(Reply::Sse("{oops"), "application/json"), "error: [json.exception.parse_error",
         false},
        {"line over the cap", Reply::Sse("data: " + std::string((1 << 20) + 10, 'x') + "\n\n"), "error: token too long"},
        {"reply over the cap", Reply::Sse(large), "error: AI 服务返回的内容过长（超过 4194304 字节），已停止读取"},
        {"abrupt close", pieces({{0ms, DeltaEvent("Hel")}, {50ms, DeltaEvent("lo")}}, Ending::Abort),
         "error: transfer closed", false},
        {"delayed headers", delayed, "ok: Hello"},
        {"a chunk every half second",
         pieces({{500ms, DeltaEvent("a")}, {500ms, DeltaEvent("b")}, {500ms, DeltaEvent("c") + "data: [DONE]\n\n"}}),
         "ok: abc"},
    };
    // The script is cleared each round, so only this case's reply is served.
    for (const auto& c : cases) {
        server.ClearScript();
        server.Always(c.reply);
        std::string got = complete(request());
        if (c.exact)
            EXPECT_EQ(got, c.want) << c.name;
        else
            EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    }
}

// Free and custom modes each have their own message per status. Every status is tried with an
// empty and with a JSON error body, so these messages are known not to depend on the body.
TEST_F(ClientTest, FailedStatusesGiveFriendlyMessages) {
    struct Case { std::string mode; int status; std::string want; };
    std::vector<Case> tables = {
        {"free", 403, "免费模型配置异常，请更新客户端。"}, {"free", 404, "免费服务暂未开放。"},
        {"free", 429, "免费额度暂时用完，过段时间再试试。"}, {"free", 503, "免费服务暂时不可用，请稍后再试。"},
        {"custom", 403, "请求被拒绝（鉴权或模型不被允许）。"}, {"custom", 404, "服务地址不存在，请检查 URL。"},
        {"custom", 429, "请求过于频繁，请稍后再试。"}, {"custom", 503, "服务暂时不可用，请稍后再试。"},
    };
    for (const auto& c : tables) {
        for (std::string body : {"", R"({"error":{"message":"x"}})"}) {
            server.ClearScript();
            server.Always(Reply::Error(c.status, body));
            EXPECT_EQ(complete(request(c.mode)), "error: " + c.want) << c.mode << " " << c.status << " " << body;
        }
    }
    struct Other { std::string name; Reply reply; std::string want; };
    // Other failures quote the service. The body is trimmed, the status number stands in for an
    // empty body, an HTML page gives its title, and a long body is cut to 300 characters plus an
    // ellipsis.
    for (const auto& c : std::initializer_list<Other>{
             {"401 with body", Reply::Error(401, "  invalid api key \n"), "AI 服务返回失败：invalid api key"},
             {"500 without body", Reply::Error(500), "AI 服务返回失败：500"},
             {"400 streamed body", withType(Reply::Sse("bad request"), "text/plain"), "AI 服务返回失败：bad request"},
             {"HTML page", Reply::Error(502, "<html><head><title>502 Bad Gateway</title></head><body><center>nginx"
                                             "</center></body></html>", "text/html"),
              "AI 服务返回失败：502 Bad Gateway"},
             {"body over the cap", Reply::Error(500, std::string(1 << 20, 'e'), "text/plain"),
              "AI 服务返回失败：" + std::string(300, 'e') + "…"},
         }) {
        server.ClearScript();
        Reply reply = c.reply;
        // This row's reply is built with Reply::Sse, so its status is set here after building.
        if (c.name == "400 streamed body")
            reply.status = 400;
        server.Always(reply);
        EXPECT_EQ(complete(request()), "error: " + c.want) << c.name;
    }
}

// A 302 ends as a failure quoting the status; only one request is recorded, so the client never
// asked the redirect target.
TEST_F(ClientTest, RedirectIsNotFollowed) {
    server.Always(Reply::Redirect(server.URL() + "/elsewhere/chat/completions"));
    EXPECT_EQ(complete(request()), "error: AI 服务返回失败：302");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].path, "/v1/chat/completions");
}

// Spaces around the URL, model and key are trimmed. A baseURL that already ends in
// /chat/completions/ is used as is rather than getting the suffix twice.
TEST_F(ClientTest, SendsOneStreamedChatRequest) {
    server.Always(Reply::Stream({"ok"}));
    Request custom = request();
    custom.baseURL = " " + server.URL() + "/v1/chat/completions/ ";
    custom.model = " gpt-test ";
    custom.apiKey = " sk-test ";
    ASSERT_EQ(complete(custom), "ok: ok");
    Request free = request("free");
    free.apiKey = "";
    free.model = "free-plan";
    ASSERT_EQ(complete(free), "ok: ok");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("Accept"), "text/event-stream");
    // The body is compared byte for byte, which fixes the field order and that stream is true.
    EXPECT_EQ(requests[0].body,
              R"({"model":"gpt-test","messages":[{"role":"system","content":"系统"},)"
              R"({"role":"user","content":"画一个圆"}],"stream":true})");
    EXPECT_FALSE(requests[1].HasHeader("Authorization"));
    EXPECT_EQ(requests[1].Json()["model"], "free-plan");
}

// The blank image entry is dropped and the others are trimmed, so the content holds the text first
// and then the three images in their given order, four parts in all.
TEST_F(ClientTest, ImagesKeepTheirOrder) {
    server.Always(Reply::Stream({"ok"}));
    Request r = request();
    r.images = {"data:image/png;base64,AAA", "  ", " data:image/jpeg;base64,BBB\n", "data:image/gif;base64,CCC"};
    ASSERT_EQ(complete(r), "ok: ok");
    auto content = server.Requests().at(0).Json()["messages"][1]["content"];
    ASSERT_EQ(content.size(), 4u) << content.dump();
    EXPECT_EQ(content[0], (nlohmann::json{{"type", "text"}, {"text", "画一个圆"}}));
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < content.size(); ++i) {
        EXPECT_EQ(content[i]["type"], "image_url");
        urls.push_back(content[i]["image_url"]["url"]);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"data:image/png;base64,AAA", "data:image/jpeg;base64,BBB",
                                              "data:image/gif;base64,CCC"}));
}

TEST_F(ClientTest, RefusedBeforeAnyTraffic) {
    server.Always(Reply::Stream({"ok"}));
    struct Case { std::string name; std::function<void(Request&)> change; std::string want; };
    for (const auto& c : std::initializer_list<Case>{
             {"no URL", [](Request& r) { r.baseURL = " "; }, "AI 请求缺少 URL / KEY / MODEL"},
             {"no model", [](Request& r) { r.model = "\u3000"; }, "AI 请求缺少 URL / KEY / MODEL"},
             {"custom without key beyond this machine",
              [](Request& r) {
                  r.apiKey = " ";
                  r.baseURL = "https://api.example.com/v1";
              },
              "AI 请求缺少 URL / KEY / MODEL"},
             {"key with a line break", [](Request& r) { r.apiKey = "sk\r\nX-Other: 1"; }, "AI 请求的 KEY 含有无效字符"},
             {"ftp", [this](Request& r) { r.baseURL = "ftp://127.0.0.1:" + std::to_string(server.Port()); },
              "AI 服务地址只能以 http:// 或 https:// 开头：ftp://127.0.0.1:" + std::to_string(server.Port()) +
                  "/chat/completions"},
             {"file", [](Request& r) { r.baseURL = "file:///etc/passwd"; },
              "AI 服务地址只能以 http:// 或 https:// 开头：file:///etc/passwd/chat/completions"},
             {"no scheme", [](Request& r) { r.baseURL = "127.0.0.1/v1"; },
              "AI 服务地址无效：127.0.0.1/v1/chat/completions"},
         }) {
        Request r = request();
        c.change(r);
        EXPECT_EQ(complete(r), "error: " + c.want) << c.name;
    }
    EXPECT_TRUE(server.Requests().empty());
}

// A model server on this computer needs no key: custom mode sends the request without Authorization.
TEST_F(ClientTest, LoopbackNeedsNoKey) {
    server.Always(Reply::Stream({"ok"}));
    server.ServeModels(Reply::Models({"qwen2.5:7b"}));
    for (std::string host : {"127.0.0.1", "localhost"}) {
        Request r = request();
        r.apiKey = "";
        r.baseURL = "http://" + host + ":" + std::to_string(server.Port()) + "/v1";
        EXPECT_EQ(complete(r), "ok: ok") << host;
        EXPECT_TRUE(client.Probe({}, r).has_value()) << host;
        auto models = client.ListModels({}, r.baseURL, "");
        ASSERT_TRUE(models.has_value()) << models.error().Message();
        EXPECT_EQ(*models, std::vector<std::string>{"qwen2.5:7b"});
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& r : requests)
        EXPECT_FALSE(r.HasHeader("Authorization")) << r.method << " " << r.path;
}

// Whatever a service echoes back, no message carries the key: not a status failure's body (also where
// the body is cut short), not the model list's failure, not the probe's.
TEST_F(ClientTest, NoMessageCarriesTheKey) {
    const std::string key = "sk-secret-0123456789abcdef";
    Request r = request();
    r.apiKey = " " + key + " ";
    std::string echo = R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})";
    for (Reply reply : {Reply::Error(401, echo), Reply::Error(400, std::string(290, 'x') + key),
                        Reply::Error(500, "<html><title>" + key + "</title></html>", "text/html")}) {
        server.ClearScript();
        server.Always(reply);
        server.ServeModels(reply);
        auto completed = client.Complete({}, r);
        auto probed = client.Probe({}, r);
        auto listed = client.ListModels({}, r.baseURL, r.apiKey);
        ASSERT_FALSE(completed || probed || listed);
        for (const Error& error : {completed.error(), probed.error(), listed.error()}) {
            EXPECT_EQ(error.Message().find("sk-secret"), std::string::npos) << error.Message();
            EXPECT_NE(error.Message().find("AI 服务返回失败："), std::string::npos) << error.Message();
        }
        // Only Complete's message is checked for the mask itself; the other two need only lack the
        // key.
        EXPECT_NE(completed.error().Message().find("********"), std::string::npos) << completed.error().Message();
    }
    // The key did go where it belongs.
    EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Bearer " + key);
}

// Each way a call can fail carries its own code, which the connection test turns into its words.
TEST_F(ClientTest, FailuresTellTheirKind) {
    // Proxy variables are unset so the refused and TLS cases reach loopback directly instead of a
    // proxy.
    std::vector<std::unique_ptr<testing::ScopedEnv>> env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        env.push_back(std::make_unique<testing::ScopedEnv>(name, nullptr));
    ClientOptions options;
    // 300 ms is short enough that the held reply turns into a Timeout quickly; status is non-zero
    // only for Status failures.
    options.deadline = 300ms;
    Client shortLived(options);
    Reply hold;
    hold.holdHeaders = true;
    fakes::PlainListener plain;
    struct Case { std::string name; std::string base; Reply reply; Failure want; long status = 0; };
    std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:1/v1", Reply::Stream({"ok"}), Failure::Connect},
        {"TLS to a plain listener", "https://127.0.0.1:" + std::to_string(plain.Port()) + "/v1", Reply::Stream({"ok"}),
         Failure::TLS},
        {"no answer", server.URL() + "/v1", hold, Failure::Timeout},
        {"401", server.URL() + "/v1", Reply::Error(401, "bad key"), Failure::Status, 401},
        {"429", server.URL() + "/v1", Reply::Error(429), Failure::Status, 429},
        {"unreadable", server.URL() + "/v1", withType(Reply::Sse("{oops"), "application/json"), Failure::Reply},
        {"refused before traffic", "ftp://127.0.0.1/v1", Reply::Stream({"ok"}), Failure::Refused},
    };
    if (testing::OnlyLoopbackNetwork())
        cases.push_back({"unknown host", "https://glyphwick-test.invalid/v1", Reply::Stream({"ok"}), Failure::Resolve});
    else
        ADD_FAILURE() << "no network of its own (tests/app/isolated_net): the unknown host is not tried, a "
                         "name lookup could leave this machine";
    for (const auto& c : cases) {
        server.ClearScript();
        server.Always(c.reply);
        Request r = request();
        r.baseURL = c.base;
        auto completed = shortLived.Complete({}, r);
        auto probed = shortLived.Probe({}, r);
        ASSERT_FALSE(completed.has_value() || probed.has_value()) << c.name;
        for (const Error& error : {completed.error(), probed.error()}) {
            EXPECT_EQ(FailureOf(error), c.want) << c.name << ": " << error.Message();
            EXPECT_EQ(StatusOf(error), c.status) << c.name;
        }
    }
    // An empty reply is a failure of the whole answer only: a probe takes it as an answer.
    server.ClearScript();
    server.Always(Reply::Json(""));
    auto empty = client.Complete({}, request());
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(FailureOf(empty.error()), Failure::Reply);
    // A token stopped before the call yields Cancelled rather than any transport failure.
    std::stop_source stopped;
    stopped.request_stop();
    auto cancelled = client.Complete(stopped.get_token(), request());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(FailureOf(cancelled.error()), Failure::Cancelled);
}

// A probe takes the first streamed choice as answer enough and closes the connection.
TEST_F(ClientTest, ProbeEndsAtTheFirstChoice) {
    // The server holds the connection after one delta, so Probe can return only by stopping at
    // that first choice, and it must close the connection itself.
    server.Always(pieces({{0ms, DeltaEvent("好")}}, Ending::Hold));
    EXPECT_TRUE(client.Probe({}, request()).has_value());
    EXPECT_EQ(server.WaitEnded(0), End::ClientClosed);
    struct Case { std::string name; Reply reply; std::string want; };
    // Plain JSON counts as an answer even without content, while a stream with no choices or a
    // body that is not JSON fails.
    for (const auto& c : std::initializer_list<Case>{
             {"plain answer", Reply::Json("好"), ""},
             {"plain answer without content", Reply::Json(""), ""},
             {"stream without choices", Reply::Sse("data: {\"error\":{\"message\":\"overloaded\"}}\n\n"),
              "AI 服务未返回内容"},
             {"not JSON", withType(Reply::Sse("<html>"), "application/json"), "[json.exception.parse_error"},
         }) {
        server.ClearScript();
        server.Always(c.reply);
        auto got = client.Probe({}, request());
        if (c.want.empty())
            EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
        else
            EXPECT_TRUE(!got && got.error().Message().starts_with(c.want)) << c.name;
    }
}

TEST_F(ClientTest, ListModelsAsksBesideTheChatEndpoint) {
    server.ServeModels(Reply::Models({"deepseek-chat", "deepseek-reasoner"}));
    // The three base forms (bare, trailing slash, full chat endpoint) must all resolve to GET
    // /v1/models with the key as a Bearer token.
    for (std::string base : {server.URL() + "/v1", server.URL() + "/v1/", server.URL() + "/v1/chat/completions"}) {
        auto got = client.ListModels({}, base, "sk-test");
        ASSERT_TRUE(got.has_value()) << base << ": " << got.error().Message();
        EXPECT_EQ(*got, (std::vector<std::string>{"deepseek-chat", "deepseek-reasoner"})) << base;
    }
    for (const auto& r : server.Requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/v1/models");
        EXPECT_EQ(r.Header("Authorization"), "Bearer sk-test");
    }
    server.ServeModels(Reply::Error(404, "not found"));
    auto missing = client.ListModels({}, server.URL() + "/v1", "sk-test");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(StatusOf(missing.error()), 404);
    // A key over plain http to a local-network address is refused by ListModels too, before any
    // traffic.
    auto refused = client.ListModels({}, "http://192.168.1.20/v1", "sk-test");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().Message().starts_with("KEY 不能经未加密的 http://")) << refused.error().Message();
}

TEST_F(ClientTest, LoopbackNeverGoesThroughAProxy) {
    fakes::ChatServer proxy;
    proxy.Always(Reply::Stream({"via proxy"}));
    server.Always(Reply::Stream({"direct"}));
    // Every proxy variable points at a second fake server and no_proxy is removed, so only the
    // client's own loopback rule can keep these requests direct.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        setenv(name, proxy.URL().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    for (std::string host : {"127.0.0.1", "localhost"}) {
        Request r = request();
        r.baseURL = "http://" + host + ":" + std::to_string(server.Port()) + "/v1";
        EXPECT_EQ(complete(r), "ok: direct") << host;
    }
    EXPECT_TRUE(proxy.Requests().empty());
}

// A key goes over plain http only to this machine. Every other address would be reached through the
// proxy, a fake on loopback here, so nothing the test does can leave the machine: a refused request
// must never arrive there, nor anywhere else.
TEST_F(ClientTest, AKeyNeverCrossesTheNetworkInTheClear) {
    fakes::ChatServer proxy;
    proxy.Always(Reply::Stream({"via proxy"}));
    server.Always(Reply::Stream({"direct"}));
    std::vector<std::unique_ptr<testing::ScopedEnv>> env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        env.push_back(std::make_unique<testing::ScopedEnv>(name, proxy.URL()));
    env.push_back(std::make_unique<testing::ScopedEnv>("no_proxy", nullptr));
    env.push_back(std::make_unique<testing::ScopedEnv>("NO_PROXY", nullptr));

    const auto refusal = [](std::string_view base) {
        return "error: KEY 不能经未加密的 http:// 发往本机以外的 AI 服务，请改用 https:// 开头的地址：" +
               std::string(base) + "/chat/completions";
    };
    for (std::string base : {"http://192.168.1.20:8080/v1", "http://10.0.0.1/v1", "http://example.com/v1",
                             "HTTP://Example.COM/v1", "http://0.0.0.0:8080/v1", "http://[::2]/v1",
                             "http://[fe80::1]/v1", "http://127.0.0.1.example.com/v1",
                             "http://localhost.example.com/v1", "http://api.localhost/v1",
                             "http://127.0.0.1:80@example.com/v1", "http://128.0.0.1/v1"}) {
        Request r = request();
        r.baseURL = base;
        EXPECT_EQ(complete(r), refusal(base)) << base;
    }
    EXPECT_TRUE(proxy.Requests().empty());
    EXPECT_TRUE(server.Requests().empty());

    // Loopback, told from the address alone, keeps the key over http and goes there directly.
    const auto port = std::to_string(server.Port());
    // LocalHost checks that the host name is compared without regard to case.
    for (std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
        Request r = request();
        r.baseURL = "http://" + host + ":" + port + "/v1";
        EXPECT_EQ(complete(r), "ok: direct") << host;
    }
    ASSERT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer sk-test");
    // Other loopback addresses pass the rule too (whether anything answers there is no concern of it).
    for (std::string host : {"127.0.0.2", "[::1]", "[::ffff:127.0.0.1]"}) {
        Request r = request();
        r.baseURL = "http://" + host + ":" + port + "/v1";
        auto got = complete(r);
        EXPECT_EQ(got.find("KEY 不能"), std::string::npos) << host << ": " << got;
    }
    EXPECT_TRUE(proxy.Requests().empty());

    // Without a key there is nothing to protect: a server on the local network is reached over http.
    Request keyless = request("free");
    keyless.apiKey = "";
    keyless.baseURL = "http://192.168.1.20:8080/v1";
    EXPECT_EQ(complete(keyless), "ok: via proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].path, "http://192.168.1.20:8080/v1/chat/completions");
    EXPECT_FALSE(proxy.Requests()[0].HasHeader("Authorization"));
    // Over https the key goes anywhere (here the proxy refuses the tunnel, which is no concern of the rule).
    Request secure = request();
    secure.baseURL = "https://192.168.1.20/v1";
    auto got = complete(secure);
    EXPECT_TRUE(got.starts_with("error: ")) << got;
    EXPECT_EQ(got.find("KEY 不能"), std::string::npos) << got;
}

// After [DONE] the client returns at once rather than waiting for the held connection to end, and
// it closes the connection.
TEST_F(ClientTest, DataAfterDoneOnAnOpenConnectionIsNotAwaited) {
    Reply reply = Reply::Sse(kHello + DeltaEvent(" and more"));
    reply.ending = Ending::Hold;
    server.Always(reply);
    EXPECT_EQ(complete(request()), "ok: Hello");
    EXPECT_EQ(server.WaitEnded(0), End::ClientClosed);
}

// A stop ends the call and closes its connection in each phase: before headers, during a stall in
// the body, and while a large request body is still being sent.
TEST_F(ClientTest, StopClosesTheConnectionInEveryPhase) {
    Reply beforeHeaders;
    beforeHeaders.holdHeaders = true;
    Reply stall = pieces({{0ms, DeltaEvent("Hel")}}, Ending::Hold);
    // Three images of 5 << 20 bytes each make a body of over 15 MiB. With the server reading
    // slowly, the upload is still running when the stop arrives after the first 1 MiB.
    std::string image = "data:image/png;base64," + std::string(5 << 20, 'A');
    struct Case { std::string name; Reply reply; bool upload; };
    for (const auto& c : std::initializer_list<Case>{
             {"before headers", beforeHeaders, false}, {"stall", stall, false}, {"upload", beforeHeaders, true}}) {
        server.ClearScript();
        server.ClearRequests();
        server.Always(c.reply);
        server.SetReadDelay(c.upload ? 2ms : 0ms);
        Request r = request();
        if (c.upload)
            r.images = {image, image, image};
        std::string got;
        std::jthread call([&](std::stop_token stop) { got = outcome(client.Complete(stop, r)); });
        // The stop is sent only once the request is known to be in the phase under test: held,
        // stalled, or partly received.
        bool reached = c.upload ? server.WaitBodyBytes(1 << 20) : server.WaitHolding(0);
        ASSERT_TRUE(reached) << c.name;
        call.request_stop();
        call.join();
        EXPECT_EQ(got, "error: AI 请求已取消") << c.name;
        EXPECT_EQ(server.WaitEnded(0), End::ClientClosed) << c.name;
        if (c.upload) {
            // A body shorter than all three images shows the upload was cut off rather than
            // finished.
            EXPECT_LT(server.Requests().at(0).body.size(), 3 * image.size()) << c.name;
        }
    }
}

// A token stopped before the call ends it with the cancel message and no request at all.
TEST_F(ClientTest, StopBeforeTheCallSendsNothing) {
    server.Always(Reply::Stream({"ok"}));
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(outcome(client.Complete(source.get_token(), request())), "error: AI 请求已取消");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClientTest, DeadlineEndsAStalledCall) {
    ClientOptions options;
    options.deadline = 300ms;
    Client shortLived(options);
    // The first delta arrives at once, so the deadline must cover the whole call rather than only
    // the wait for headers.
    server.Always(pieces({{0ms, DeltaEvent("Hel")}}, Ending::Hold));
    std::string got = outcome(shortLived.Complete({}, request()));
    EXPECT_TRUE(got.starts_with("error: Operation timed out")) << got;
    EXPECT_EQ(server.WaitEnded(0), End::ClientClosed);
}

TEST_F(ClientTest, TransportFailureKeepsItsOwnText) {
    Request r = request();
    r.baseURL = "http://127.0.0.1:1/v1";
    std::string got = complete(r);
    // Transport failures keep the transport's own wording rather than a translated message.
    EXPECT_TRUE(got.starts_with("error: Failed to connect to 127.0.0.1 port 1")) << got;
}

TEST_F(ClientTest, OneClientServesSeveralCallsAtOnce) {
    constexpr int kCalls = 4;
    for (int i = 0; i < kCalls; ++i) {
        std::string n = std::to_string(i);
        // Each rule matches one prompt, and each reply takes about 200 ms over two timed pieces,
        // so the calls overlap in time.
        server.On([n](std::string_view prompt) { return prompt == "任务" + n; },
                  {pieces({{100ms, DeltaEvent("回答")}, {100ms, DeltaEvent(n) + "data: [DONE]\n\n"}})});
    }
    std::vector<std::string> got(kCalls);
    {
        std::vector<std::jthread> calls;
        for (int i = 0; i < kCalls; ++i)
            calls.emplace_back([&, i] {
                Request r = request();
                r.userPrompt = "任务" + std::to_string(i);
                got[i] = complete(r);
            });
    }
    for (int i = 0; i < kCalls; ++i)
        EXPECT_EQ(got[i], "ok: 回答" + std::to_string(i));
}

}  // namespace
}  // namespace glyphwick::ai::openai

namespace glyphwick::ai::openai {
namespace {

// The script format the end-to-end tests hand to the fake program.
TEST_F(ClientTest, ScriptedRepliesByPromptInTurn) {
    // Rules are tried in order, and the first match wins even though "contains":"" matches every
    // prompt. A rule's replies are used in turn and the last one repeats, as the two 429 calls
    // show. An unknown ending makes the whole script fail to load.
    auto loaded = server.LoadScript(nlohmann::json::parse(R"({"rules":[
        {"contains":"修复","replies":[{"text":"修好了的代码，一共二十多个字节长"}]},
        {"contains":"","replies":[{"json":"第一次"},{"error":429,"body":"slow"}]}]})"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    Request repair = request();
    repair.userPrompt = "请修复这段代码";
    EXPECT_EQ(complete(request()), "ok: 第一次");
    EXPECT_EQ(complete(repair), "ok: 修好了的代码，一共二十多个字节长");
    EXPECT_EQ(complete(request()), "error: 请求过于频繁，请稍后再试。");
    EXPECT_EQ(complete(request()), "error: 请求过于频繁，请稍后再试。");
    EXPECT_FALSE(server.LoadScript(nlohmann::json::parse(R"({"rules":[{"replies":[{"ending":"sideways"}]}]})")));
}

}  // namespace
}  // namespace glyphwick::ai::openai
