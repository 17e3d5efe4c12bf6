/*
 * Exercises the bridge Dispatcher, which binds method names to typed handlers and decodes a JSON
 * argument array into their parameters. Handlers are registered with Bind<Args...> and invoked
 * through Call with a parsed array. Each test then checks either the handler's OrderedJson result
 * or the exact error text. The cases cover arity, per-argument type checks, failure results,
 * thrown exceptions and unknown method names.
 */
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

namespace glyphwick::bridge {
namespace {

// Binds four handlers: one per scalar kind, one taking a string list and a record, one returning a
// failure result and one that throws, so every error path has a target.
Dispatcher sample() {
    Dispatcher d;
    d.Bind<std::string, std::int64_t, bool>("Echo", [](std::string s, std::int64_t n, bool b) -> Result<OrderedJson> {
        return OrderedJson{{"s", s}, {"n", n}, {"b", b}};
    });
    d.Bind<std::vector<std::string>, Json>("Pair", [](std::vector<std::string> names, Json rec) -> Result<OrderedJson> {
        return OrderedJson{{"count", names.size()}, {"rec", rec}};
    });
    d.Bind<>("Fails", []() -> Result<OrderedJson> { return Fail("它坏了"); });
    d.Bind<>("Throws", []() -> Result<OrderedJson> { throw std::runtime_error("boom"); });
    return d;
}

TEST(Dispatcher, DecodesTypedArguments) {
    auto d = sample();
    // 3.0 is accepted for the integer parameter because its value is whole, and it reaches the
    // handler as 3, whereas 1.5 below is refused.
    auto r = d.Call("Echo", Json::parse(R"(["名字", 3.0, true])"));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->dump(), R"({"s":"名字","n":3,"b":true})");
    // JSON null is the zero value, as the page may pass undefined.
    r = d.Call("Echo", Json::parse("[null, null, null]"));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->dump(), R"({"s":"","n":0,"b":false})");
    r = d.Call("Pair", Json::parse(R"([["a","b"], {"k": 1}])"));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->dump(), R"({"count":2,"rec":{"k":1}})");
}

TEST(Dispatcher, TextsAndRecordsReachTheHandlerWithoutACopy) {
    Dispatcher d;
    const std::string* seenText = nullptr;
    const Json* seenRecord = nullptr;
    d.Bind<std::string, Json>("Refs", [&](const std::string& text, const Json& record) -> Result<OrderedJson> {
        seenText = &text;
        seenRecord = &record;
        return OrderedJson();
    });
    const Json args = Json::parse(R"(["a long script", {"dataUrl": "data:image/png;base64,AAAA"}])");
    ASSERT_TRUE(d.Call("Refs", args));
    // Matching addresses show the handler received references into the caller's args array itself,
    // so that array must stay alive for the whole call.
    EXPECT_EQ(seenText, &args[0].get_ref<const std::string&>());
    EXPECT_EQ(seenRecord, &args[1]);
}

TEST(Dispatcher, RejectsBadArguments) {
    auto d = sample();
    struct Case {
        const char* method;
        const char* args;
        const char* want;
    };
    // Argument positions count from 1. Decode errors and thrown exceptions are prefixed with the
    // method name, but a Fail result's text passes through unprefixed. 18446744073709551615 is
    // 2^64−1, a valid JSON number above the int64 range.
    for (auto [method, args, want] : std::initializer_list<Case>{
             {"Echo", R"(["a", 1])", "Echo: expected 3 arguments, got 2"},
             {"Echo", R"(["a", 1, true, 4])", "Echo: expected 3 arguments, got 4"},
             {"Echo", R"([1, 1, true])", "Echo: argument 1 must be a string, got number"},
             {"Echo", R"(["a", "1", true])", "Echo: argument 2 must be an integer, got string"},
             {"Echo", R"(["a", 1.5, true])", "Echo: argument 2 must be an integer, got 1.5"},
             {"Echo", R"(["a", 18446744073709551615, true])", "Echo: argument 2 must be an integer within 64 bits, got number"},
             {"Echo", R"(["a", 1, "yes"])", "Echo: argument 3 must be a boolean, got string"},
             {"Echo", R"({"a": 1})", "Echo: arguments must be a JSON array"},
             {"Pair", R"([["a", 2], {}])", "Pair: argument 1 must be an array of strings, got number"},
             {"Pair", R"([[], "x"])", "Pair: argument 2 must be a record, got string"},
             {"Fails", "[]", "它坏了"},
             {"Throws", "[]", "Throws: boom"},
         }) {
        auto r = d.Call(method, Json::parse(args));
        ASSERT_FALSE(r) << method << " " << args;
        EXPECT_EQ(r.error().Message(), want) << args;
    }
}

TEST(Dispatcher, UnknownMethodGetsThePageGuardText) {
    auto d = sample();
    // An unknown name yields a fixed message that embeds the requested method. Has reports whether
    // a name is bound without calling the handler.
    auto r = d.Call("NoSuchMethod", Json::array());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "当前运行中的后端版本还不支持 NoSuchMethod，请重启应用后再试");
    EXPECT_FALSE(d.Has("NoSuchMethod"));
    EXPECT_TRUE(d.Has("Echo"));
}

}  // namespace
}  // namespace glyphwick::bridge
