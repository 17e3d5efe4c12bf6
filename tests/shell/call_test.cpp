/*
 * Checks HandleCall, which parses a JSON call request, passes its method and args to a Backend,
 * and wraps the answer as a result or error object. It also checks how page assets are looked up
 * and how their media types are chosen. EchoBackend echoes every method with its arguments, except
 * Bad, which fails, so each expected string can be read off its request.
 */
#include <gtest/gtest.h>

#include "shell/page_assets.h"
#include "shell/shell.h"

namespace glyphwick::shell {
namespace {

// Startup and Shutdown do nothing here; only Call is reached through HandleCall.
class EchoBackend : public Backend {
public:
    void Startup(std::shared_ptr<Shell>) override {}
    void Shutdown() override {}
    Result<OrderedJson> Call(std::string_view method, const Json& args) override {
        if (method == "Bad")
            return Fail("bad \"input\"");
        // The echo lets each case predict its answer: the method name and the args come back under
        // result.
        return OrderedJson{{"method", method}, {"args", args}};
    }
};

TEST(HandleCall, AnswersResultOrError) {
    EchoBackend backend;
    struct Case {
        const char* body;
        const char* want;
    };
    // A failing backend call still gives a successful HandleCall; the error text goes into the
    // answer, escaped as JSON, rather than into r. When args is absent, the backend sees an empty
    // array.
    for (auto [body, want] : std::initializer_list<Case>{
             {R"({"method":"M","args":[1,"x"]})", R"({"result":{"method":"M","args":[1,"x"]}})"},
             {R"({"method":"M"})", R"({"result":{"method":"M","args":[]}})"},
             {R"({"method":"Bad","args":[]})", R"({"error":"bad \"input\""})"},
         }) {
        auto r = HandleCall(backend, body);
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(*r, want);
    }
}

// The depth counts the request object too. nested(63) makes 64 levels, which is at the limit and
// passes. nested(64) makes 65 levels and is refused, and so is nested(100000), with the same
// message.
TEST(HandleCall, DeeplyNestedArgumentsAreRefusedNotOverflowed) {
    EchoBackend backend;
    auto nested = [](int depth) {
        // The request object is the first of the 64 levels.
        return R"({"method":"M","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    auto fits = HandleCall(backend, nested(63));
    ASSERT_TRUE(fits) << fits.error().Message();
    EXPECT_TRUE(fits->starts_with(R"({"result":)"));
    for (int depth : {64, 100000}) {
        auto r = HandleCall(backend, nested(depth));
        ASSERT_FALSE(r) << depth;
        EXPECT_EQ(r.error().Message(), "invalid call request: JSON nested deeper than 64 levels") << depth;
    }
}

// Each body either fails to parse, lacks a non-empty string method, has args that are not an
// array, or is not JSON text. All of them get the same message prefix.
TEST(HandleCall, MalformedRequestsAreErrors) {
    EchoBackend backend;
    for (const char* body : {"", "{", "[]", R"({"args":[]})", R"({"method":""})", R"({"method":3})",
                             R"({"method":"M","args":{}})", "\xff\xfe"}) {
        auto r = HandleCall(backend, body);
        ASSERT_FALSE(r) << body;
        EXPECT_TRUE(r.error().Message().starts_with("invalid call request")) << r.error().Message();
    }
}

// The query string and fragment are ignored in the lookup, so all four paths find the index page.
// A path that climbs out with .. or names no asset finds nothing.
TEST(PageAssets, IndexAndMediaTypes) {
    for (const char* path : {"/", "/index.html", "/?token=abc", "/index.html#x"}) {
        auto index = FindPageAsset(path);
        ASSERT_TRUE(index) << path;
        EXPECT_EQ(index->mediaType, "text/html; charset=utf-8");
        EXPECT_NE(index->body.find("<html"), std::string_view::npos);
    }
    EXPECT_FALSE(FindPageAsset("/../CMakeLists.txt"));
    EXPECT_FALSE(FindPageAsset("/no-such-file.js"));
    struct Case {
        const char* path;
        const char* want;
    };
    for (auto [path, want] : std::initializer_list<Case>{{"/a/b.JS", "text/javascript; charset=utf-8"},
                                                       {"/f.woff2", "font/woff2"},
                                                       {"/x.wasm", "application/wasm"},
                                                       {"/m.riv", "application/octet-stream"},
                                                       {"/dir.v2/noext", "application/octet-stream"}}) {
        // The media type comes from the last extension, matched case-insensitively. An unknown
        // extension, or a dot only in a folder name, gives application/octet-stream.
        EXPECT_EQ(PageMediaType(path), want) << path;
    }
}

}  // namespace
}  // namespace glyphwick::shell
