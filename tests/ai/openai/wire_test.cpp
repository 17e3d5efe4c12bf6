/*
 * Tests the OpenAI-style wire helpers through their public calls: endpoint URL builders, the
 * model-list reader, the incremental stream reader, the one-shot chat response reader, error text
 * formatting and request body encoding. Most tests are table-driven and tag each expectation with
 * the row's input or name, so a failure points at one case. The stream tests drive StreamReader in
 * the order a caller must follow: one or more Feed calls, then Finish. feedWhole wraps that
 * sequence and turns either stage's error into an "error: " string, so successes and failures
 * share one expected column.
 */
#include "ai/openai/wire.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include <fmt/format.h>

namespace glyphwick::ai::openai {
namespace {

// Surrounding blanks and trailing slashes are stripped, and a base that already ends in the chat
// path is not extended again; for example ".../chat/completions//" collapses to a single
// ".../chat/completions".
TEST(CompletionsURL, AppendsThePathOnce) {
    struct Case { std::string_view in, want; };
    for (auto [in, want] : std::initializer_list<Case>{
             {"https://api.example.com/v1/", "https://api.example.com/v1/chat/completions"},
             {"  https://api.example.com/v1  ", "https://api.example.com/v1/chat/completions"},
             {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
             {"https://api.example.com/v1/chat/completions//", "https://api.example.com/v1/chat/completions"},
             {"http://127.0.0.1:8080", "http://127.0.0.1:8080/chat/completions"}}) {
        EXPECT_EQ(CompletionsURL(in), want) << in;
    }
}

// The models URL is derived from the same configured base: a base given as the full chat URL first
// loses its chat/completions suffix, then gets /models.
TEST(ModelsURL, BesideTheChatEndpoint) {
    struct Case { std::string_view in, want; };
    for (auto [in, want] : std::initializer_list<Case>{
             {"https://api.example.com/v1/", "https://api.example.com/v1/models"},
             {" https://api.example.com/v1 ", "https://api.example.com/v1/models"},
             {"https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/models"},
             {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1/models"}}) {
        EXPECT_EQ(ModelsURL(in), want) << in;
    }
}

// A service's model list is hostile input: only sane names are kept, in its order, without repeats.
TEST(ReadModelList, KeepsSaneNames) {
    // Builds kMaxModels + 5 entries named m0, m1, and so on, to check that reading stops at the
    // cap instead of rejecting the whole list.
    std::string many = R"({"data":[)";
    for (std::size_t i = 0; i < kMaxModels + 5; ++i)
        many += (i ? "," : "") + fmt::format(R"({{"id":"m{}"}})", i);
    many += "]}";
    struct Case { std::string name, body, want; };
    // A padded " b " adds no third name. Non-object entries, non-string ids, entries without an
    // id, empty ids, ids with control characters and ids over kMaxModelChars are skipped one by
    // one. A missing or non-list data, or a non-object top level, fails the whole read.
    for (const auto& c : std::initializer_list<Case>{
             {"list", R"({"object":"list","data":[{"id":"b"},{"id":"a"},{"id":" b "}]})", "b,a"},
             {"odd entries", R"({"data":[1,"x",{"id":7},{"name":"n"},{"id":""},{"id":"ok"}]})", "ok"},
             {"control characters", R"({"data":[{"id":"a\u0007b"},{"id":"c\nd"},{"id":"e"}]})", "e"},
             {"long name", R"({"data":[{"id":")" + std::string(kMaxModelChars + 1, 'x') + R"("},{"id":"y"}]})", "y"},
             {"empty", R"({"data":[]})", ""},
             {"no data", R"({"models":[{"name":"a"}]})", "error: JSON 解码失败：data 不是列表"},
             {"data not a list", R"({"data":{"id":"a"}})", "error: JSON 解码失败：data 不是列表"},
             {"not an object", R"([{"id":"a"}])", "error: JSON 解码失败：answer 不是对象"},
         }) {
        auto got = ReadModelList(c.body);
        std::string joined;
        if (got)
            for (const auto& name : *got)
                joined += (joined.empty() ? "" : ",") + name;
        // An empty list joins to "", which is distinct from any "error: ..." string, so the
        // empty-list row cannot pass by accident.
        EXPECT_EQ(got ? joined : "error: " + got.error().Message(), c.want) << c.name;
    }
    auto capped = ReadModelList(many);
    ASSERT_TRUE(capped.has_value());
    // The first kMaxModels entries are kept in order. With a cap of N, the last kept name is
    // m(N-1) and the five extra entries are dropped.
    EXPECT_EQ(capped->size(), kMaxModels);
    EXPECT_EQ(capped->back(), fmt::format("m{}", kMaxModels - 1));
}

// On a Feed error this returns early, so Finish is only reached after a successful Feed.
std::string feedWhole(std::string_view stream) {
    StreamReader reader;
    auto fed = reader.Feed(stream);
    if (!fed)
        return "error: " + fed.error().Message();
    auto reply = reader.Finish();
    return reply ? *reply : "error: " + reply.error().Message();
}

// Reading in one pass must not depend on where the transport happens to cut the bytes.
TEST(StreamReader, SameReplyForEverySplit) {
    // The stream mixes comment, event and id lines, CRLF and LF endings, and "data:" with and
    // without a space. It also has a role-only delta, a chunk with both delta and message content,
    // an empty-choices usage chunk, and non-JSON text after [DONE]. The expected reply joins 画, 一
    // and 个圆 in that order.
    std::string stream =
        ": comment\r\nevent: message\r\nid: 7\r\n"
        "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n\r\n"
        "data:{\"choices\":[{\"delta\":{\"content\":\"画\"},\"message\":{\"content\":\"一\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"个圆\"}}]}\n"
        "data: {\"choices\":[],\"usage\":{\"total_tokens\":3}}\n"
        "data: [DONE]\n"
        "data: not json after the end\n";
    ASSERT_EQ(feedWhole(stream), "画一个圆");
    // Every cut from 0 to the full size is tried, including empty halves and cuts inside a CRLF
    // pair or inside a multibyte character.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        StreamReader reader;
        // The first half alone must succeed even when it ends mid-line or mid-character.
        ASSERT_TRUE(reader.Feed(std::string_view(stream).substr(0, cut)).has_value()) << cut;
        auto done = reader.Feed(std::string_view(stream).substr(cut));
        ASSERT_TRUE(done.has_value()) << cut;
        // The second Feed's bool is expected true for every cut, even when that Feed is empty, so
        // the end-marker state persists across calls. The line after [DONE] is never treated as an
        // error.
        EXPECT_TRUE(*done) << cut;
        EXPECT_EQ(reader.Finish().value(), "画一个圆") << cut;
    }
}

// A stream with no choice content is the no-content error, not an empty reply, yet an explicit
// null content counts as an empty reply. Error objects are not surfaced, the field prefix is
// case-sensitive, and a non-string content is a decode error naming its path.
TEST(StreamReader, Outcomes) {
    struct Case { std::string_view name; std::string stream, want; };
    for (const auto& c : std::initializer_list<Case>{
             {"halves of a word", "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n"
                                  "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\ndata: [DONE]\n", "Hello"},
             {"last line without newline", "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}", "x"},
             {"null content reads as empty", "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n", ""},
             {"only empty choices", "data: {\"choices\":[]}\ndata: [DONE]\n", "error: AI 服务未返回内容"},
             {"only error objects", "data: {\"error\":{\"message\":\"quota\"}}\n", "error: AI 服务未返回内容"},
             {"nothing at all", "", "error: AI 服务未返回内容"},
             {"upper-case DATA is not data", "DATA: {\"choices\":[{}]}\n", "error: AI 服务未返回内容"},
             {"content of wrong type", "data: {\"choices\":[{\"delta\":{\"content\":3}}]}\n",
              "error: JSON 解码失败：choices[].delta.content 不是字符串"},
         }) {
        EXPECT_EQ(feedWhole(c.stream), c.want) << c.name;
    }
    // Malformed JSON passes the parser's own exception text through, so only its prefix is
    // compared.
    EXPECT_TRUE(feedWhole("data: {bad json}\n").starts_with("error: [json.exception.parse_error")) << feedWhole("data: {bad json}\n");
}

// With a cap of 16, 10 + 6 pending bytes pass and are then terminated by the newline. 10 + 7 = 17
// fail on the second Feed before any newline arrives. A single 17-byte line also fails.
TEST(StreamReader, LineCapCountsWholeLinesAcrossFeeds) {
    StreamReader fits(16);
    ASSERT_TRUE(fits.Feed(std::string(10, ' ')).has_value());
    ASSERT_TRUE(fits.Feed(std::string(6, ' ') + "\n").has_value());

    StreamReader over(16);
    ASSERT_TRUE(over.Feed(std::string(10, ' ')).has_value());
    auto fed = over.Feed(std::string(7, ' '));
    ASSERT_FALSE(fed.has_value());
    EXPECT_EQ(fed.error().Message(), "token too long");

    StreamReader overInOne(16);
    EXPECT_FALSE(overInOne.Feed(std::string(17, ' ') + "\n").has_value());
}

// Only the first choice's message content is taken. A missing or empty choices list is the
// no-content error, and a message without content reads as empty. Non-JSON input and 100 levels of
// nested arrays both come back as errors.
TEST(ChatResponse, FirstChoiceMessage) {
    EXPECT_EQ(ReadChatResponse(R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})").value(), "a");
    EXPECT_EQ(ReadChatResponse(R"({"choices":[]})").error().Message(), "AI 服务未返回内容");
    EXPECT_EQ(ReadChatResponse(R"({"id":"x"})").error().Message(), "AI 服务未返回内容");
    EXPECT_EQ(ReadChatResponse(R"({"choices":[{"message":{}}]})").value(), "");
    EXPECT_FALSE(ReadChatResponse("<html>").has_value());
    EXPECT_FALSE(ReadChatResponse(std::string(100, '[') + std::string(100, ']')).has_value());
}

// In free and custom modes, 403, 404, 429 and 503 map to fixed messages whatever the body.
// Otherwise the trimmed body follows the generic prefix, and a blank body falls back to the status
// number: 500 with " \n" gives the prefix plus 500.
TEST(FriendlyError, TablesByModeThenBodyThenStatus) {
    struct Case { long status; std::string_view body, mode, want; };
    for (auto c : std::initializer_list<Case>{
             {403, "", "free", "免费模型配置异常，请更新客户端。"},
             {404, "x", "free", "免费服务暂未开放。"},
             {429, "", "free", "免费额度暂时用完，过段时间再试试。"},
             {503, "x", "free", "免费服务暂时不可用，请稍后再试。"},
             {403, "x", "custom", "请求被拒绝（鉴权或模型不被允许）。"},
             {404, "", "custom", "服务地址不存在，请检查 URL。"},
             {429, "x", "custom", "请求过于频繁，请稍后再试。"},
             {503, "", "custom", "服务暂时不可用，请稍后再试。"},
             {429, "slow down", "other", "AI 服务返回失败：slow down"},
             {401, "  bad key \n", "custom", "AI 服务返回失败：bad key"},
             {500, " \n", "free", "AI 服务返回失败：500"},
         }) {
        EXPECT_EQ(FriendlyError(c.status, c.body, c.mode), c.want) << c.status << " " << c.mode;
    }
}

// HTML, recognised either by content type or by a leading doctype, reduces to its title, or else
// to its visible text with whitespace runs collapsed. Other bodies are only trimmed.
TEST(ReadableErrorText, ShortensPagesAndLongBodies) {
    EXPECT_EQ(ReadableErrorText("<html><head><title> 502 Bad\n Gateway </title></head><body>…</body></html>", "text/html"),
              "502 Bad Gateway");
    EXPECT_EQ(ReadableErrorText("<!DOCTYPE html><body><h1>Down</h1>\n<p>for maintenance</p></body>", ""),
              "Down for maintenance");
    EXPECT_EQ(ReadableErrorText("  {\"error\":\"x\"}\n", "application/json"), "{\"error\":\"x\"}");
    // Cut on a character boundary: three-byte characters are never split.
    EXPECT_EQ(ReadableErrorText(std::string(5, 'a') + "额度用完了", "text/plain", 7), "aaaaa额度…");
    // The limit counts characters, not bytes: four characters under a limit of 4 come back
    // unchanged with no ellipsis, while the 7 above keeps five letters and two three-byte
    // characters.
    EXPECT_EQ(ReadableErrorText("额度用完", "text/plain", 4), "额度用完");
}

// Keys come out as model, messages, stream, and a default Request sends an empty system message.
// Any non-empty images vector switches the user content to a parts list even when every entry is
// blank and dropped. An empty prompt yields a text part without "text", and image URLs are
// trimmed.
TEST(EncodeBody, KeysInOrderAndImagePartsOnlyWhenGiven) {
    Request request;
    request.userPrompt = "画图";
    EXPECT_EQ(EncodeBody("m", request),
              R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"画图"}],"stream":true})");
    request.images = {" ", ""};
    EXPECT_EQ(EncodeBody("m", request),
              R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":[{"type":"text","text":"画图"}]}],"stream":true})");
    request.userPrompt = "";
    request.images = {" data:image/png;base64,AA== "};
    EXPECT_EQ(EncodeBody("m", request),
              R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":[{"type":"text"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]}],"stream":true})");
}

}  // namespace
}  // namespace glyphwick::ai::openai
