/*
 * Table-driven checks of the parts a run report is built from: naming the error type, keeping the
 * last lines of a traceback, and rendering errors and control results as JSON. They also cover
 * ReadyReader, which scans output chunks for the ready sentinel and warning markers. Each case
 * goes through one call, and failures are labelled with its input or name.
 */
#include <gtest/gtest.h>

#include "runner/runner.h"

namespace glyphwick::runner {
namespace {

TEST(RunReport, ErrorTypeDetection) {
    struct Case {
        std::string_view stderrText;
        std::optional<Error> processError;
        std::string want;
    };
    // The cases show the order of choice. A name before a colon wins, trimmed and with a dotted
    // module path kept, and a later warning line does not replace it. An empty name or a
    // fatal-error line falls back to the process error's text, and with no name and no process
    // error the answer is PythonError.
    for (const auto& [text, err, want] : std::initializer_list<Case>{
             {"Traceback (most recent call last):\n  File \"main.py\", line 1, in <module>\n    1/0\n"
              "ZeroDivisionError: division by zero\n",
              Error("exit status 1"), "ZeroDivisionError"},
             {"ValueError: bad\nUserWarning: careful\n", Error("exit status 1"), "ValueError"},
             {"numpy.linalg.LinAlgError: Singular matrix", std::nullopt, "numpy.linalg.LinAlgError"},
             {"  KeyboardInterrupt Exception : x  \n\n", std::nullopt, "KeyboardInterrupt Exception"},
             {": Error at start\nsomething else", Error("exit status 2"), "exit status 2"},
             {"", Error("exit status 3"), "exit status 3"},
             {"no colon here", std::nullopt, "PythonError"},
             {"Fatal Python error: Segmentation fault", Error("signal: segmentation fault"), "signal: segmentation fault"},
         }) {
        EXPECT_EQ(DetectErrorType(text, err), want) << text;
    }
}

TEST(RunReport, Tail) {
    struct Case {
        std::string_view text;
        size_t n;
        std::string want;
    };
    // For example "a\nb\nc\nd" with n = 3 drops the first line and its line feed, leaving
    // "b\nc\nd"; text of at most n lines comes back unchanged.
    for (const auto& [text, n, want] : std::initializer_list<Case>{
             {"", 15, ""},
             {"one", 15, "one"},
             {"a\nb\nc", 3, "a\nb\nc"},
             {"a\nb\nc\nd", 3, "b\nc\nd"},
             {"a\n\nc\nd", 2, "c\nd"},
             {"\nb", 1, "b"},
         }) {
        EXPECT_EQ(TailLines(text, n), want) << text;
    }
}

TEST(RunReport, ErrorTextAndPayload) {
    RunError withTrace{"ZeroDivisionError", "Traceback\nZeroDivisionError: division by zero", Error("exit status 1")};
    // With a traceback, Text() is the type, a line feed, then the traceback.
    EXPECT_EQ(withTrace.Text(), "ZeroDivisionError\nTraceback\nZeroDivisionError: division by zero");
    RunError bare{"exit status 3", "", Error("exit status 3")};
    // Without a traceback it appends the process error after a colon, and with neither it is the
    // type alone.
    EXPECT_EQ(bare.Text(), "exit status 3: exit status 3");
    EXPECT_EQ((RunError{"PythonError", "", std::nullopt}.Text()), "PythonError");

    EXPECT_EQ(ToJson(PayloadFor("示例函数图", bare)).dump(),
              R"({"filename":"示例函数图","errorType":"exit status 3","traceback":"","error":"exit status 3: exit status 3"})");
    // A plain Error gives an empty errorType and traceback and only its message.
    EXPECT_EQ(ToJson(PayloadFor("a", Error("boom"))).dump(),
              R"({"filename":"a","errorType":"","traceback":"","error":"boom"})");
    EXPECT_EQ(ToJson(RunControlResult{true, "已发送终止当前 Python 进程的请求"}).dump(),
              R"({"handled":true,"message":"已发送终止当前 Python 进程的请求"})");
}

TEST(RunReport, ReadyReader) {
    struct Case {
        std::string_view name;
        std::vector<std::string> chunks;
        int want;
    };
    // Ten bytes over kMaxLine, so any line it starts is too long.
    const std::string huge(ReadyReader::kMaxLine + 10, 'x');
    // The sentinel counts only as a whole line after trimming spaces and a carriage return, even
    // split across chunks, and once per line. An over-long line is dropped up to its line feed, so
    // a sentinel glued to it in a later chunk is lost.
    for (const auto& [name, chunks, want] : std::initializer_list<Case>{
             {"plain", {"hello\n__GLYPHWICK_RUN_READY__\nbye\n"}, 1},
             {"split across chunks", {"__GLYPHWICK_", "RUN_READY__\r", "\n"}, 1},
             {"trimmed", {"  __GLYPHWICK_RUN_READY__  \n"}, 1},
             {"last line without line feed", {"x\n__GLYPHWICK_RUN_READY__"}, 1},
             {"inside other text", {"say __GLYPHWICK_RUN_READY__\n"}, 0},
             {"twice", {"__GLYPHWICK_RUN_READY__\n__GLYPHWICK_RUN_READY__\n"}, 2},
             {"after an over-long line", {huge, "__GLYPHWICK_RUN_READY__", "\n__GLYPHWICK_RUN_READY__\n"}, 1},
             {"over-long line ending in the sentinel", {huge + "__GLYPHWICK_RUN_READY__\n"}, 0},
         }) {
        int ready = 0;
        ReadyReader reader([&] { ++ready; });
        for (const auto& c : chunks)
            reader.Write(c);
        // Finish reads the last line when it has no line feed.
        reader.Finish();
        EXPECT_EQ(ready, want) << name;
    }
}

// What a run's output tells in order: "ready", and "w:" with each problem passed on.
TEST(RunReport, ReadyReaderWarnings) {
    struct Case {
        std::string_view name;
        std::vector<std::string> chunks;
        std::vector<std::string> want;
    };
    const std::string ready = "__GLYPHWICK_RUN_READY__\n";
    auto warn = [](std::string_view json) { return "__GLYPHWICK_RUN_WARNING__ " + std::string(json) + "\n"; };
    // i runs from 0 to kMaxWarnings + 5, so six more distinct warnings than the bound arrive
    // before ready; only the first kMaxWarnings are passed on.
    std::vector<std::string> many;
    for (std::size_t i = 0; i <= ReadyReader::kMaxWarnings + 5; ++i)
        many.push_back(warn("\"p" + std::to_string(i) + "\""));
    many.push_back(ready);
    std::vector<std::string> wantMany = {"ready"};
    for (std::size_t i = 0; i < ReadyReader::kMaxWarnings; ++i)
        wantMany.push_back("w:p" + std::to_string(i));
    // A warning marker must begin its trimmed line. Its JSON string is decoded, and text that is
    // not JSON is taken trimmed. Empty warnings are dropped, as is a trimmed text already passed
    // on. Warnings wait for ready and vanish if it never comes.
    for (const auto& [name, chunks, want] : std::initializer_list<Case>{
             {"after ready", {ready, warn(R"("Glyph 917760 (\\N{VARIATION SELECTOR-17}) missing from current font.")")},
              {"ready", R"(w:Glyph 917760 (\N{VARIATION SELECTOR-17}) missing from current font.)"}},
             {"held until ready", {warn(R"("findfont: Font family 'X' not found.")"), "out\n", ready},
              {"ready", "w:findfont: Font family 'X' not found."}},
             {"never shown", {warn(R"("a")"), warn(R"("b")")}, {}},
             {"two lines, non-ASCII", {ready, warn(R"("ValueError: \\frac{1}{\nExpected \u56fe")")},
              {"ready", "w:ValueError: \\frac{1}{\nExpected 图"}},
             {"each distinct text once", {ready, warn(R"("a")"), warn(R"("b")"), warn(R"("a")"), warn(R"(" b ")")},
              {"ready", "w:a", "w:b"}},
             {"printed by the script as plain text", {ready, "  __GLYPHWICK_RUN_WARNING__   my own  \n"},
              {"ready", "w:my own"}},
             {"empty", {ready, warn(R"("")"), "__GLYPHWICK_RUN_WARNING__\n"}, {"ready"}},
             {"split across chunks", {"__GLYPHWICK_RUN_WARN", "ING__ \"a\"\n__GLYPHWICK_RUN_READY__"}, {"ready", "w:a"}},
             {"marker inside other text", {ready, "say __GLYPHWICK_RUN_WARNING__ \"a\"\n"}, {"ready"}},
             {"bounded", many, wantMany},
         }) {
        std::vector<std::string> got;
        ReadyReader reader([&] { got.push_back("ready"); }, [&](std::string w) { got.push_back("w:" + w); });
        for (const auto& c : chunks)
            reader.Write(c);
        reader.Finish();
        EXPECT_EQ(got, want) << name;
    }
}

}  // namespace
}  // namespace glyphwick::runner
