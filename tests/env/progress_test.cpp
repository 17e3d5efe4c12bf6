/*
 * Tests ArchiveProgressParser, which reads an extractor's raw output in chunks and reports each
 * percentage as an extracting Progress. The cases show how a percentage p maps to 24 + p × 62 /
 * 100, rounded down, so 7 gives 28 and 45 gives 51. A value below the last one reported is
 * dropped, values over 100 are clamped and 1000% is ignored. Text is parsed only once a line ends,
 * Flush is called or more than 512 bytes are pending.
 */
#include "env/progress.h"

#include <gtest/gtest.h>

namespace glyphwick::env {
namespace {

// flush defaults to true, so trailing text without a line end is still reported. The callback also
// checks every report's stage.
std::vector<int> percents(std::initializer_list<std::string_view> chunks, bool flush = true) {
    std::vector<int> got;
    ArchiveProgressParser parser([&](const Progress& p) {
        EXPECT_EQ(p.Stage, "extracting");
        got.push_back(p.Percent);
    });
    for (auto c : chunks)
        parser.Write(c);
    if (flush)
        parser.Flush();
    return got;
}

TEST(ArchiveProgress, Lines) {
    struct Case {
        std::initializer_list<std::string_view> chunks;
        std::vector<int> want;
    };
    for (const auto& [chunks, want] : std::initializer_list<Case>{
             {{"7%\n5%\n100%\n"}, {28, 86}},
             {{"0%\n50%\n"}, {24, 55}},
             {{"10% then 20% done\n"}, {36}},
             {{"1000%\n"}, {}},
             {{"150%\n"}, {86}},
             {{"x7%y\n"}, {28}},
             {{"7%%\n"}, {28}},
             {{"12 %\n", "no number\n", "\n\n"}, {}},
             {{"  3% 1315 - rt/Lib/a.py\r 9% 2000 - rt/Lib/b.py\r"}, {25, 29}},
             // 7-Zip writing into a pipe: each update erased with backspaces.
             {{"  0% 748\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\b  3% 1315 - rt/x\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b100% 7297 - rt/y"}, {24, 25, 86}},
             // Split across chunks: nothing is consumed before its line ends.
             {{"4", "5%", "\n"}, {51}},
             {{"42%"}, {50}},
         }) {
        // The label joins chunks with |, so a failing case shows where its chunk boundaries were.
        std::string label;
        for (auto c : chunks)
            label += std::string(c) + "|";
        EXPECT_EQ(percents(chunks), want) << label;
    }
}

TEST(ArchiveProgress, MessagesCarryTheRawValue) {
    std::vector<Progress> got;
    ArchiveProgressParser parser([&](const Progress& p) { got.push_back(p); });
    // The message keeps the extractor's own scale, clamped to 100, while Percent holds the mapped
    // value.
    parser.Write("7%\n150%\n");
    EXPECT_EQ(got, (std::vector<Progress>{{"extracting", "Extracting runtime 7%", 28},
                                          {"extracting", "Extracting runtime 100%", 86}}));
}

TEST(ArchiveProgress, LongOutputWithoutLineBreaksIsConsumedPast512Bytes) {
    std::vector<int> got;
    ArchiveProgressParser parser([&](const Progress& p) { got.push_back(p.Percent); });
    parser.Write(std::string(500, 'x') + " 10% ");
    EXPECT_TRUE(got.empty()) << "506 bytes stay pending";
    // Ten more bytes take the pending text to 516, past 512, so it is parsed without a line end:
    // 10% gives 24 + 6 = 30. The trailing 20% then waits for Flush.
    parser.Write(std::string(10, 'y'));
    EXPECT_EQ(got, std::vector<int>{30});
    parser.Write(" 20%");
    EXPECT_EQ(got, std::vector<int>{30});
    parser.Flush();
    EXPECT_EQ(got, (std::vector<int>{30, 36}));
}

TEST(ArchiveProgress, NoCallbackIsFine) {
    // An empty callback is accepted; the reports then go nowhere.
    ArchiveProgressParser parser({});
    parser.Write("50%\n");
    parser.Flush();
}

TEST(ArchiveProgress, Json) {
    EXPECT_EQ(ToJson(Progress{"extracting", "Extracting runtime 7%", 28}).dump(),
              R"({"stage":"extracting","message":"Extracting runtime 7%","percent":28})");
}

}  // namespace
}  // namespace glyphwick::env
