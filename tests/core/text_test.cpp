/*
 * Table tests of the UTF-8 text helpers: Unicode-aware trimming, quoting with escapes, strict
 * decoding and case-insensitive suffix matching.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace glyphwick::text {

TEST(Text, TrimSpace) {
    struct Case { std::string_view in, want; };
    // Unicode spaces such as U+3000, U+00A0, U+2003 and U+2029 are trimmed at both ends but kept
    // inside, and an invalid byte is left as it is.
    for (auto [in, want] : std::initializer_list<Case>{
             {"", ""}, {"  ", ""}, {" a b ", "a b"}, {"\u3000名字\u3000", "名字"},
             {"\t\n x\r\n", "x"}, {"\u00a0\u2003y\u2029", "y"}, {"中\u3000文", "中\u3000文"},
             {"\xff ", "\xff"}}) {
        EXPECT_EQ(TrimSpace(in), want) << in;
    }
}

TEST(Text, QuoteLikeGo) {
    struct Case { std::string_view in, want; };
    for (auto [in, want] : std::initializer_list<Case>{
             {"abc", "\"abc\""}, {"工作区_01", "\"工作区_01\""}, {"a\"b", "\"a\\\"b\""},
             {"a\\b", "\"a\\\\b\""}, {"tab\there", "\"tab\\there\""}, {"\x01", "\"\\x01\""},
             {"\x7f", "\"\\x7f\""}, {"\u3000", "\"\\u3000\""}, {"\xff", "\"\\xff\""},
             {"\u200b", "\"\\u200b\""}, {"\U0001F600", "\"\U0001F600\""}}) {
        EXPECT_EQ(Quote(in), want) << in;
    }
}

TEST(Text, DecodeRejectsOverlongAndSurrogates) {
    // An overlong encoding, a surrogate, a truncated sequence and a five-byte lead must each be
    // reported invalid.
    for (std::string_view bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8", "\xf8\x88\x80\x80\x80"}) {
        EXPECT_FALSE(DecodeUtf8(bad, 0).valid) << bad;
    }
    auto d = DecodeUtf8("中", 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.cp, U'中');
    // A valid character reports its code point and its byte length.
    EXPECT_EQ(d.size, 3u);
}

TEST(Text, HasSuffixFold) {
    EXPECT_TRUE(HasSuffixFold("a.PY", ".py"));
    // An input shorter than the suffix cannot match.
    EXPECT_FALSE(HasSuffixFold("py", ".py"));
}

}  // namespace glyphwick::text
