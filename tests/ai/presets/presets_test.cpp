/*
 * Checks the shipped provider presets and the preset JSON parser. BuiltIn() must have exactly
 * three local entries at numeric loopback addresses, and every hosted entry is reached over https.
 * Parse must reject malformed or unsafe entries with an exact message. KnownTextOnly must
 * recognise a text-only preset only when both its URL and its model match.
 */
#include "ai/presets/presets.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace glyphwick::ai::presets {
namespace {

// The list that ships: local servers need no key and are asked at a numeric loopback address; every
// hosted service is reached over https and says where its key comes from.
TEST(Presets, TheShippedListHoldsTogether) {
    const auto& list = BuiltIn();
    // This is a lower bound, so adding presets never breaks the test; the exact count is checked
    // only for the local entries.
    ASSERT_GE(list.size(), 6u);
    int local = 0;
    for (const auto& p : list) {
        if (p.local) {
            ++local;
            // The prefix includes the colon, so a local preset must name a port after 127.0.0.1.
            EXPECT_TRUE(p.url.starts_with("http://127.0.0.1:")) << p.id;
            EXPECT_TRUE(p.keyURL.empty()) << p.id;
        } else {
            EXPECT_TRUE(p.url.starts_with("https://")) << p.id;
            EXPECT_TRUE(p.keyURL.starts_with("https://")) << p.id;
        }
    }
    EXPECT_EQ(local, 3);
    // The three URLs are distinct and there are exactly three local entries, so the local set is
    // exactly these endpoints.
    for (std::string url : {"http://127.0.0.1:11434/v1", "http://127.0.0.1:8080/v1", "http://127.0.0.1:1234/v1"})
        EXPECT_TRUE(std::ranges::any_of(list, [&](const Preset& p) { return p.url == url && p.local; })) << url;
}

TEST(Presets, ParseRefusesWhatCannotServe) {
    // This valid entry is reused to build the duplicate-id case and as the first element of the
    // list that must be accepted.
    const std::string good = R"({"id":"a","name":"A","url":"https://a.example/v1","model":"m","vision":true})";
    // Wraps entries in the top-level object Parse expects, so each case varies only the entry
    // itself.
    auto one = [](std::string entry) { return R"({"presets":[)" + entry + "]}"; };
    struct Case { std::string name, json, want; };
    for (const auto& c : std::initializer_list<Case>{
             {"not a list", R"({"presets":{}})", "AI 服务商预设应为 {\"presets\": [...]}"},
             {"no model", one(R"({"id":"a","name":"A","url":"https://a.example/v1","vision":true})"),
              "AI 服务商预设第 1 项缺少 \"model\""},
             {"blank name", one(R"({"id":"a","name":" ","url":"https://a.example/v1","model":"m","vision":true})"),
              "AI 服务商预设第 1 项的 \"name\" 为空"},
             {"vision as text", one(R"({"id":"a","name":"A","url":"https://a.example/v1","model":"m","vision":"yes"})"),
              "AI 服务商预设第 1 项的 \"vision\" 应为 true 或 false"},
             {"repeated id", one(good + "," + good), "AI 服务商预设的 id \"a\" 重复"},
             {"plain http beyond this computer",
              one(R"({"id":"b","name":"B","url":"http://10.0.0.2:8080/v1","model":"m","vision":false})"),
              "AI 服务商预设 \"b\" 的地址应以 https:// 开头（本机服务可用 http://127.0.0.1）"},
             {"a name for this computer is not asked",
              one(R"({"id":"c","name":"C","url":"http://localhost:8080/v1","model":"m","vision":false})"),
              "AI 服务商预设 \"c\" 的地址应以 https:// 开头（本机服务可用 http://127.0.0.1）"},
         }) {
        auto got = Parse(c.json);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
    auto parsed = Parse(one(good + R"(,{"id":"l","name":"L","url":"http://127.0.0.1:1/v1","model":"x","vision":false})"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_FALSE(parsed->at(0).local);
    EXPECT_TRUE(parsed->at(1).local);
    // The whole dumped string is compared, so key order matters. The output adds keyUrl as an
    // empty string, because the input gave none, and the derived local flag.
    EXPECT_EQ(ToJson(parsed->at(1)).dump(),
              R"({"id":"l","name":"L","url":"http://127.0.0.1:1/v1","model":"x","vision":false,"keyUrl":"","local":true})");
}

TEST(Presets, KnownTextOnlyOnlyForTheDefaultModel) {
    auto list = Parse(R"({"presets":[
        {"id":"t","name":"T","url":"https://t.example/v1","model":"text-model","vision":false},
        {"id":"v","name":"V","url":"https://v.example/v1","model":"vision-model","vision":true}]})");
    ASSERT_TRUE(list.has_value());
    struct Case { std::string_view url, model; bool want; };
    for (auto [url, model, want] : std::initializer_list<Case>{
             {"https://t.example/v1", "text-model", true},
             {" https://t.example/v1/ ", " text-model ", true},
             {"https://t.example/v1", "another-model", false},
             {"https://v.example/v1", "vision-model", false},
             {"https://elsewhere.example/v1", "text-model", false}}) {
        EXPECT_EQ(KnownTextOnly(*list, url, model), want) << url << " " << model;
    }
}

}  // namespace
}  // namespace glyphwick::ai::presets
