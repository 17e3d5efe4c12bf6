/*
 * Tests the repair-patch path. ParseRepairPatch splits model output into old/new fragment blocks
 * framed by >>>Acode/<<<Acode and >>>Bcode/<<<Bcode marker lines. ApplyRepairPatch locates every
 * block in the unpatched code and splices in the replacements, while ApplyGeneratedCode appends
 * new code instead. Both apply functions report edited lines as 1-based inclusive ChangedLineRange
 * values measured in the resulting code. Refusals are checked against exact message constants, so
 * each failure class stays distinguishable.
 */
#include "ai/patch/patch.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace glyphwick::ai::patch {
namespace {

// One block in the wire format, with LF line breaks.
std::string block(std::string_view before, std::string_view after) {
    // The fragments are inserted verbatim, so a fragment ending in \n leaves a blank line before
    // its closing marker, which the parser is expected to drop once.
    return ">>>Acode\n" + std::string(before) + "\n<<<Acode\n>>>Bcode\n" + std::string(after) + "\n<<<Bcode\n";
}

using Ranges = std::vector<ChangedLineRange>;

// Code, what is applied to it (a patch or generated code), the code and ranges expected.
struct ApplyCase {
    std::string_view name;
    // input is a patch for ApplyRepairPatch or generated code for ApplyGeneratedCode; want is the
    // complete resulting code.
    std::string code, input, want;
    // Ranges are listed top to bottom in the new code, not in patch order, as the shifted-block
    // row shows.
    Ranges ranges;
};

// Marker lines may carry trailing blanks and CRLF, blocks may be separated by blank lines, and
// surrounding whitespace is ignored. Exactly one blank line at a fragment's end is removed, so
// "b\n\n" parses as "b\n". A final marker without a newline is accepted.
TEST(ParseRepairPatch, Blocks) {
    struct Case {
        std::string_view name;
        std::string patch;
        std::vector<RepairPatchBlock> want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"one block", block("a = 1", "a = 2"), {{"a = 1", "a = 2"}}},
             {"CRLF and trailing blanks on markers",
              ">>>Acode \r\nx\r\ny\r\n<<<Acode\t\r\n>>>Bcode  \r\nz\r\n<<<Bcode\r\n",
              {{"x\ny", "z"}}},
             {"blank line between blocks", block("a", "b") + "\n\n" + block("c", "d"), {{"a", "b"}, {"c", "d"}}},
             {"white space around the patch", "  \n\t" + block("a", "b") + "\n  ", {{"a", "b"}}},
             {"one blank line at a fragment's end is dropped", block("a\n", "b\n\n"), {{"a", "b\n"}}},
             {"empty replacement", block("a", ""), {{"a", ""}}},
             {"closing marker with text after it on its line", ">>>Acode\na\n<<<Acode\n>>>Bcode\nb\n<<<Bcode",
              {{"a", "b"}}},
         }) {
        auto got = ParseRepairPatch(c.patch);
        // Dereferencing a failed result would be invalid, so the row is reported and skipped.
        if (!got.has_value()) {
            ADD_FAILURE() << c.name << ": " << got.error().Message();
            continue;
        }
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// kMsgNoPatch means no well-formed block was found at all. kMsgUnrecognised means blocks were
// found but other text remains, so trailing prose, fences, stray markers and marker lines inside
// fragments all cause refusal.
TEST(ParseRepairPatch, Refusals) {
    struct Case {
        std::string_view name;
        std::string patch;
        std::string_view want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"nothing", "", kMsgNoPatch},
             {"prose only", "我已经修复了这个问题。", kMsgNoPatch},
             {"blank line between the two parts", ">>>Acode\na\n<<<Acode\n\n>>>Bcode\nb\n<<<Bcode", kMsgNoPatch},
             {"opening marker straight to closing marker", ">>>Acode\n<<<Acode\n>>>Bcode\nb\n<<<Bcode", kMsgNoPatch},
             {"sentence after the patch", block("a", "b") + "这样就修复了。", kMsgUnrecognised},
             {"markdown fence left around it", "```\n" + block("a", "b") + "```", kMsgUnrecognised},
             {"text after the closing marker", block("a", "b").substr(0, block("a", "b").size() - 1) + " 完成",
              kMsgUnrecognised},
             {"stray marker", block("a", "b") + "<<<Bcode", kMsgUnrecognised},
             // A missing "<<<Bcode" lets the first block's replacement swallow the second block.
             {"marker line inside the replacement",
              ">>>Acode\na\n<<<Acode\n>>>Bcode\nb\n" + block("c", "d"), kMsgUnrecognised},
             {"marker line inside the old fragment", ">>>Acode\n" + block("a", "b"), kMsgUnrecognised},
             {"indented marker line inside a fragment", block("a\n  >>>Bcode", "b"), kMsgUnrecognised},
         }) {
        auto got = ParseRepairPatch(c.patch);
        if (got.has_value()) {
            ADD_FAILURE() << c.name << ": accepted";
            continue;
        }
        EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
}

// A one-line fragment replaced by three lines spans 2..4. Two blocks on the same line both report
// that line. CRLF code comes back with LF endings, and an empty replacement still reports the line
// where it was spliced.
TEST(ApplyRepairPatch, Applies) {
    for (const auto& c : std::initializer_list<ApplyCase>{
             {"one line", "a = 1\nb = 2\nc = 3\n", block("b = 2", "b = 5"), "a = 1\nb = 5\nc = 3\n", {{2, 2}}},
             // The replacement's three lines are what the page animates.
             {"one line replaced by three", "a\nb\nc\n", block("b", "x\ny\nz"), "a\nx\ny\nz\nc\n", {{2, 4}}},
             {"adjacent fragments both apply", "ab\n", block("a", "1") + block("b", "2"), "12\n", {{1, 1}, {1, 1}}},
             // Ranges follow the new code: the second block moves down by the first block's two extra lines.
             {"earlier block shifts a later one", "a\nb\nc\nd\n", block("c", "C") + block("a", "a\n1\n2"),
              "a\n1\n2\nb\nC\nd\n", {{1, 3}, {5, 5}}},
             {"CRLF code, LF patch", "a = 1\r\nb = 2\r\nc = 3\r\n", block("a = 1\nb = 2", "a = 0\nb = 0"),
              "a = 0\nb = 0\nc = 3\n", {{1, 2}}},
             {"empty replacement deletes", "a\nb\nc\n", block("b\nc", ""), "a\n\n", {{2, 2}}},
             {"replacement ending in a line feed", "a\nb\nc", block("b", "B\n\n"), "a\nB\n\nc", {{2, 2}}},
             {"insertion that repeats its anchor", "x = 1\nplt.show()\n", block("plt.show()", "plt.grid()\nplt.show()"),
              "x = 1\nplt.grid()\nplt.show()\n", {{2, 3}}},
         }) {
        auto got = ApplyRepairPatch(c.code, c.input);
        if (!got.has_value()) {
            ADD_FAILURE() << c.name << ": " << got.error().Message();
            continue;
        }
        EXPECT_EQ(got->code, c.want) << c.name;
        EXPECT_EQ(got->changed, c.ranges) << c.name;
    }
}

// One bad block fails the whole patch even when others fit, and overlapping self-matches count as
// repeats. Matching is exact apart from line endings, and among several faults the first in patch
// order wins: the missing zz is reported before the empty second fragment.
TEST(ApplyRepairPatch, Refusals) {
    struct Case {
        std::string_view name;
        std::string code, patch;
        std::string_view want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"fragment found twice, another block fine", "x\ny\nx\n", block("y", "Y") + block("x", "X"), kMsgAmbiguous},
             // The repetition overlaps the first occurrence; using either would be a guess.
             {"overlapping repetition", "aaa\n", block("aa", "b"), kMsgAmbiguous},
             {"overlapping repetition across lines", "x\nx\nx\n", block("x\nx", "y"), kMsgAmbiguous},
             {"fragment not in the code", "a\n", block("b", "c"), kMsgNotFound},
             {"no white-space tolerance", "if x:\n    a = 1\n", block("if x:\n  a = 1", "b"), kMsgNotFound},
             {"empty old fragment", "a\n", ">>>Acode\n\n<<<Acode\n>>>Bcode\nb\n<<<Bcode", kMsgEmptyBefore},
             {"white-space old fragment", "a \n", block("  ", "b"), kMsgEmptyBefore},
             {"first failure in patch order", "a\n", block("zz", "1") + block("", "2"), kMsgNotFound},
             {"overlapping blocks", "abc\n", block("ab", "1") + block("bc", "2"), kMsgOverlap},
             {"deleting all the code", "a = 1\n", block("a = 1\n", ""), kMsgEmptyResult},
             {"unrecognised text", "a\n", block("a", "b") + "说明", kMsgUnrecognised},
         }) {
        auto got = ApplyRepairPatch(c.code, c.patch);
        if (got.has_value()) {
            ADD_FAILURE() << c.name << ": accepted";
            continue;
        }
        EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
}

TEST(ApplyRepairPatch, BlocksAreLocatedInTheUnpatchedCode) {
    // The first replacement creates a second "b"; the second block must still find its one "b".
    auto got = ApplyRepairPatch("a\nb\n", block("a", "b0") + block("b", "c"));
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // a becomes b0 and the original b becomes c; the b inside b0 is never matched.
    EXPECT_EQ(got->code, "b0\nc\n");
}

TEST(ApplyGeneratedCode, Appends) {
    for (const auto& c : std::initializer_list<ApplyCase>{
             {"after a one-line script with two line feeds", "x = 1\n\n", "y = 2\nz = 3", "x = 1\n\n\ny = 2\nz = 3",
              {{4, 5}}},
             {"to an empty script", "", "\n  y = 2\nz = 3\n\n", "y = 2\nz = 3", {{1, 2}}},
             {"blank current code is discarded", " \n\t\n", "y = 2", "y = 2", {{1, 1}}},
             {"CRLF in both", "a\r\nb\r\n", "c\r\nd", "a\nb\n\n\nc\nd", {{5, 6}}},
             {"empty generated code", "a\r\nb\r\n", " \n ", "a\nb\n", {}},
         }) {
        auto got = ApplyGeneratedCode(c.code, c.input);
        EXPECT_EQ(got.code, c.want) << c.name;
        EXPECT_EQ(got.changed, c.ranges) << c.name;
    }
}

TEST(LineNumberAt, CountsLineFeedsBeforeTheOffset) {
    struct Case {
        std::string_view text;
        std::size_t offset;
        int want;
    };
    for (auto c : std::initializer_list<Case>{
             {"", 0, 1}, {"a\nb", 1, 1}, {"a\nb", 2, 2}, {"a\r\nb", 3, 2}, {"a\nb\n", 99, 3}}) {
        EXPECT_EQ(LineNumberAt(c.text, c.offset), c.want) << c.text << " @" << c.offset;
    }
}

TEST(ChangedLineRange, JsonKeysInOrder) {
    // dump() output is compared byte for byte, so both the key names and their order are fixed.
    EXPECT_EQ(ToJson(ChangedLineRange{2, 4}).dump(), R"({"startLine":2,"endLine":4})");
}

}  // namespace
}  // namespace glyphwick::ai::patch
