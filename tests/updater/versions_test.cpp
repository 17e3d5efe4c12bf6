/*
 * Table-driven checks of IsValidVersion and CompareVersions; each case prints its inputs when it
 * fails, and every comparison is also run with its operands swapped.
 */
#include "updater/versions.h"

#include <gtest/gtest.h>

namespace glyphwick::updater {
namespace {

TEST(Versions, Validity) {
    struct Case {
        std::string_view in;
        bool valid;
    };
    // One leading v or V and outer spaces are accepted; a suffix, an empty part or a non-ASCII
    // digit is not. The last two strings differ by one character, so together they pin the length
    // cap.
    for (auto [in, valid] : std::initializer_list<Case>{
             {"0.0.6", true}, {"v0.0.6", true}, {"V1.2", true}, {"vV1", true}, {" 1.2 ", true},
             {"12345678901234567890.1", true}, {"0.0.6-beta", false}, {"", false}, {"v", false}, {"1..2", false},
             {"1.", false}, {".1", false}, {"1.a", false}, {"１.2", false}, {"Vv1", false},
             {std::string_view("1111111111111111111111111111111111111111111111111111111111111111"), true},
             {std::string_view("11111111111111111111111111111111111111111111111111111111111111111"), false}}) {
        EXPECT_EQ(IsValidVersion(in), valid) << in;
    }
}

TEST(Versions, CompareAsNumbersOfAnyLength) {
    struct Case {
        std::string_view a, b;
        int want;
    };
    // Parts compare as numbers of any size, and missing parts count as zero. Text after a part's
    // digits is ignored, so "1.x" equals "1.0" and "1.2abc" equals "1.2".
    for (auto [a, b, want] : std::initializer_list<Case>{
             {"1.2", "1.2.0", 0}, {"0.0.10", "0.0.9", 1}, {"0.0.9", "0.0.10", -1}, {"v0.0.6", "0.0.5.0", 1},
             {"", "0", 0}, {"0.0.5.0", "0.0.5.0", 0}, {"1.2abc", "1.2", 0}, {"1.x", "1.0", 0}, {"007", "7", 0},
             {"99999999999999999999", "99999999999999999998", 1},
             {"0.0.5.0", "100000000000000000000000000000.0", -1}, {"1.0.0.0.0.1", "1", 1}}) {
        EXPECT_EQ(CompareVersions(a, b), want) << a << " vs " << b;
        EXPECT_EQ(CompareVersions(b, a), -want) << b << " vs " << a;
    }
}

}  // namespace
}  // namespace glyphwick::updater
