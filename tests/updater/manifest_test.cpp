#include "updater/manifest.h"

#include <gtest/gtest.h>

#include "updater/signing.h"

namespace glyphwick::updater {
namespace {

const std::string kSha = std::string(64, 'a');

std::string manifest(std::string_view version, std::string_view url, std::string_view sha, std::string_view size) {
    return "{\"version\":\"" + std::string(version) + "\",\"notes\":\"说明\",\"publishedAt\":\"今天\",\"windows\":{},"
           "\"channels\":{\"beta\":\"x\"},\"linux\":{\"url\":\"" + std::string(url) + "\",\"sha256\":\"" +
           std::string(sha) + "\",\"size\":" + std::string(size) + "}}";
}

TEST(Manifest, FieldRules) {
    struct Case {
        std::string bytes;
        std::string error;  // empty: accepted
    };
    const std::string ok = "https://h.example/a.bin";
    for (const auto& [bytes, error] : std::vector<Case>{
             {manifest("0.0.6", ok, kSha, "10"), ""},
             {"\xEF\xBB\xBF" + manifest("v0.0.6", ok, kSha, "0"), ""},
             {manifest("0.0.6-beta", ok, kSha, "1"), "更新描述包含无效版本号"},
             {manifest("0.0.6", "http://h.example/a.bin", kSha, "1"), "更新地址必须使用 HTTPS"},
             {manifest("0.0.6", "//h.example/a.bin", kSha, "1"), "更新地址必须使用 HTTPS"},
             {manifest("0.0.6", "ftp://h.example/a.bin", kSha, "1"), "更新地址必须使用 HTTPS"},
             {manifest("0.0.6", ok, std::string(63, 'a'), "1"), "更新描述包含无效 SHA-256"},
             {manifest("0.0.6", ok, std::string(64, 'g'), "1"), "更新描述包含无效 SHA-256"},
             {manifest("0.0.6", ok, kSha, "-1"), "更新描述包含无效文件大小"},
             {manifest("0.0.6", ok, kSha, "536870913"), "更新描述包含无效文件大小"},
             {manifest("0.0.6", ok, kSha, "18446744073709551615"), "更新描述包含无效文件大小"},
             {manifest("0.0.6", ok, kSha, "536870912"), ""},
             {R"({"version":"0.0.6"})", "更新地址必须使用 HTTPS"},
             {R"({"version":6})", "manifest field \"version\" is not a text"},
             {"[]", "manifest is not a JSON object"}}) {
        auto parsed = ParseManifest(bytes);
        if (error.empty())
            EXPECT_TRUE(parsed) << bytes << ": " << parsed.error().Message();
        else
            EXPECT_EQ(parsed ? "" : parsed.error().Message(), error) << bytes;
    }
}

TEST(Manifest, UpperCaseSHA256IsStoredInLowerCase) {
    auto parsed = ParseManifest(manifest(" 0.0.6 ", "https://h.example/a.bin", std::string(64, 'A'), "1")).value();
    EXPECT_EQ(parsed.artifact.sha256, kSha);
    EXPECT_EQ(parsed.version, "0.0.6");
}

TEST(Manifest, OnlyASignatureOverTheExactBytesByTheKeyIsAccepted) {
    auto pair = NewKeyPair().value();
    auto other = NewKeyPair().value();
    auto key = DecodePublicKey(pair.publicKey).value();
    std::string bytes = manifest("0.0.6", "https://h.example/a.bin", kSha, "1");
    std::string signature = SignManifest(bytes, pair.secretKey).value();
    EXPECT_TRUE(VerifyManifest(bytes, signature, key));
    std::string tampered = bytes;
    tampered[tampered.find("0.0.6") + 4] = '7';
    for (const auto& [text, sig] : std::vector<std::pair<std::string, std::string>>{
             {tampered, signature},
             {bytes + " ", signature},
             {bytes, SignManifest(bytes, other.secretKey).value()},
             {bytes, ""},
             {bytes, "not base64!"},
             {bytes, signature.substr(0, 40)}}) {
        auto verified = VerifyManifest(text, sig, key);
        EXPECT_EQ(verified ? "" : verified.error().Message(), kSignatureInvalid) << sig;
    }
    EXPECT_FALSE(DecodePublicKey("AAAA"));
}

}  // namespace
}  // namespace glyphwick::updater
