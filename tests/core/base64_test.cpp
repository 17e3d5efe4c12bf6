#include "core/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace glyphwick::base64 {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesStandardAlphabetWithPadding) {
    struct Case { std::string in, out; };
    for (const auto& [in, out] : std::initializer_list<Case>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xFB\xFF\xBF"s, "+/+/"},
             {"\x00\x00"s, "AAA="}}) {
        EXPECT_EQ(Encode(in), out);
        EXPECT_EQ(EncodedLength(in.size()), out.size());
        EXPECT_EQ(Decode(out).value(), in);
    }
    std::string prefixed = "data:image/png;base64,";
    AppendEncoded(prefixed, "foo");
    EXPECT_EQ(prefixed, "data:image/png;base64,Zm9v");
}

// Lengths 0 to 40 cover the six-byte steps, the three-byte steps and both padded endings; the
// decoder is an independent check of every one.
TEST(Base64, EveryLengthRoundTrips) {
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string bytes = Decode(alphabet).value();
    EXPECT_EQ(Encode(bytes), alphabet);
    std::string data;
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string encoded = Encode(data);
        EXPECT_EQ(encoded.size(), EncodedLength(n)) << n;
        EXPECT_EQ(Decode(encoded).value(), data) << n;
        data.push_back(static_cast<char>(0xA5 ^ (n * 37)));
    }
}

TEST(Base64, DecodeSkipsLineBreaks) {
    EXPECT_EQ(Decode("Zm9v\r\nYmFy\nYg==\n").value(), "foobarb");
    EXPECT_EQ(Decode("\nZm9v").value(), "foo");
}

TEST(Base64, DecodeNamesTheFirstBadByte) {
    struct Case { std::string_view in; std::size_t pos; };
    for (auto [in, pos] : std::initializer_list<Case>{
             {"Zm9v!mFy", 4},      // outside the alphabet
             {"Zm9v YmFy", 4},     // blanks are not line breaks
             {"Zm9v\nYm-y", 7},    // offsets count the skipped line breaks
             {"Zm9vYmE", 7},       // missing padding
             {"Zm8", 3},
             {"Zm8=Zm8=", 4},      // data after the padding
             {"Zm9v====", 4},      // padding where none belongs
             {"Zm_v", 2},          // URL-safe alphabet is not accepted
         }) {
        auto decoded = Decode(in);
        ASSERT_FALSE(decoded) << in;
        EXPECT_EQ(decoded.error().Message(), "illegal base64 data at input byte " + std::to_string(pos)) << in;
    }
}

TEST(Base64, LargeInputRoundTrips) {
    std::string data(5 * 1024 * 1024 + 1, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131) ^ (i >> 7));
    std::string encoded = Encode(data);
    EXPECT_EQ(encoded.size(), EncodedLength(data.size()));
    EXPECT_EQ(Decode(encoded).value(), data);
}

}  // namespace
}  // namespace glyphwick::base64
