/*
 * Checks the update manifest rules on raw JSON bytes. ParseManifest validates the version, HTTPS
 * address, SHA-256, size and expiry text, and normalises some of them. CheckNotExpired compares
 * the parsed expiry with a given instant. CheckNotOlder and Raise compare a manifest with the
 * highest version and expiry already confirmed, and compute the new highest. The signing functions
 * accept only a signature over the exact bytes made with the matching key.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include "updater/signing.h"

namespace glyphwick::updater {
namespace {

// Sixty-four lowercase hex digits; the 63-character and all-'g' cases below show that both the
// length and the alphabet are enforced.
const std::string kSha = std::string(64, 'a');
// An expiry far enough ahead that no case fails on the date unless it overrides it.
const std::string kExpires = "2099-01-01T00:00:00Z";

// Varies only version, Linux URL, hash, size and expiry; size is spliced in unquoted so cases can
// pass negative or overlong numbers, and the extra keys (notes, publishedAt, windows, channels)
// show unrelated fields do not break parsing; passing an empty expires yields an empty JSON
// string, not a missing key.
std::string manifest(std::string_view version, std::string_view url, std::string_view sha, std::string_view size,
                     std::string_view expires = kExpires) {
    return "{\"version\":\"" + std::string(version) + "\",\"notes\":\"说明\",\"publishedAt\":\"今天\",\"windows\":{},"
           "\"expires\":\"" + std::string(expires) + "\","
           "\"channels\":{\"beta\":\"x\"},\"linux\":{\"url\":\"" + std::string(url) + "\",\"sha256\":\"" +
           std::string(sha) + "\",\"size\":" + std::string(size) + "}}";
}

// Each case pairs manifest bytes with the exact error message expected, or an empty string where
// parsing must succeed.
TEST(Manifest, FieldRules) {
    struct Case {
        std::string bytes;
        std::string error;  // empty: accepted
    };
    const std::string ok = "https://h.example/a.bin";
    // A leading UTF-8 byte-order mark and a 'v' prefix are accepted while a prerelease suffix is
    // not; size 536870912 passes but one more, or a value past 64 bits, fails, so that value is
    // the inclusive ceiling; a manifest with expires but no Linux entry fails on the address rule
    // while one without expires gives kNoExpiry, so expiry is checked first; an offset time with
    // surrounding spaces parses.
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
             {R"({"version":"0.0.6","expires":"2099-01-01T00:00:00Z"})", "更新地址必须使用 HTTPS"},
             {R"({"version":"0.0.6"})", std::string(kNoExpiry)},
             {manifest("0.0.6", ok, kSha, "1", ""), std::string(kNoExpiry)},
             {manifest("0.0.6", ok, kSha, "1", "2099-01-01"), std::string(kBadExpiry)},
             {manifest("0.0.6", ok, kSha, "1", "next year"), std::string(kBadExpiry)},
             {manifest("0.0.6", ok, kSha, "1", "1049-01-01T00:00:00Z"), std::string(kBadExpiry)},
             {R"({"version":"0.0.6","expires":20990101})", "manifest field \"expires\" is not a text"},
             {manifest("0.0.6", ok, kSha, "1", " 2099-01-01T08:00:00+08:00 "), ""},
             {R"({"version":6})", "manifest field \"version\" is not a text"},
             {"[]", "manifest is not a JSON object"}}) {
        auto parsed = ParseManifest(bytes);
        // An expected failure that parses successfully compares as an empty string against the
        // expected message, so the expectation fails and prints the bytes.
        if (error.empty())
            EXPECT_TRUE(parsed) << bytes << ": " << parsed.error().Message();
        else
            EXPECT_EQ(parsed ? "" : parsed.error().Message(), error) << bytes;
    }
}

// An expiry one second after now passes, but an expiry equal to now is refused, so validity ends
// just before the expiry instant.
TEST(Manifest, AnExpiredOrOlderManifestIsRefused) {
    using namespace std::chrono;
    const std::string ok = "https://h.example/a.bin";
    auto at = [&](std::string_view version, std::string_view expires) {
        return ParseManifest(manifest(version, ok, kSha, "1", expires)).value();
    };
    // A fixed instant rather than the clock keeps the equality case exact.
    auto now = sys_days{year{2026} / 12 / 17} + 8h;
    EXPECT_TRUE(CheckNotExpired(at("0.0.6", "2026-12-17T08:00:01Z"), now));
    auto expired = CheckNotExpired(at("0.0.6", "2026-12-17T08:00:00Z"), now);
    EXPECT_EQ(expired ? "" : expired.error().Message(),
              "更新描述已于 2026-12-17T08:00:00Z 过期，可能是旧的更新描述被重放，已停止更新");

    struct Case {
        std::string version, expires;
        // highest is what was confirmed earlier; raised is what Raise must return after the
        // manifest is accepted.
        Highest highest;
        std::string error;  // empty: accepted
        Highest raised;
    };
    const std::string early = "2026-12-20T00:00:00Z", late = "2026-12-27T00:00:00Z";
    for (const auto& c : std::vector<Case>{
             {"0.0.6", early, {}, "", {"0.0.6", early}},
             {"0.0.7", early, {"0.0.6", late}, "", {"0.0.7", early}},
             {"0.0.6", late, {"0.0.6", early}, "", {"0.0.6", late}},
             {"0.0.6.0", early, {"0.0.6", early}, "", {"0.0.6", early}},
             {"0.0.6", early, {"0.0.6", ""}, "", {"0.0.6", early}},
             {"0.0.10", early, {"v0.0.9", late}, "", {"0.0.10", early}},
             {"0.0.5", late, {"0.0.6", early}, "更新描述的版本 0.0.5 低于此前已确认的版本 0.0.6，可能是旧的更新描述被重放，已停止更新", {}},
             {"0.0.9", late, {"v0.0.10", early}, "更新描述的版本 0.0.9 低于此前已确认的版本 0.0.10，可能是旧的更新描述被重放，已停止更新", {}},
             {"0.0.6", early, {"0.0.6", late}, "更新描述是版本 0.0.6 较早的一份（有效期 2026-12-20T00:00:00Z 早于已确认的 2026-12-27T00:00:00Z），已停止更新", {}}}) {
        SCOPED_TRACE(c.version + " " + c.expires + " over " + c.highest.version);
        auto m = at(c.version, c.expires);
        auto checked = CheckNotOlder(m, c.highest);
        EXPECT_EQ(checked ? "" : checked.error().Message(), c.error);
        // Raise is checked only for accepted rows; refused rows leave raised empty.
        if (c.error.empty()) {
            auto raised = Raise(c.highest, m);
            EXPECT_EQ(raised.version, c.raised.version);
            EXPECT_EQ(raised.expires, c.raised.expires);
        }
    }
}

// Parsing lowercases the hash, so 64 'A's equal kSha, and it trims the spaces around the version.
TEST(Manifest, UpperCaseSHA256IsStoredInLowerCase) {
    auto parsed = ParseManifest(manifest(" 0.0.6 ", "https://h.example/a.bin", std::string(64, 'A'), "1")).value();
    EXPECT_EQ(parsed.artifact.sha256, kSha);
    EXPECT_EQ(parsed.version, "0.0.6");
}

// Changing one version digit, appending a space, signing with another key, an empty signature,
// non-base64 text and a truncated signature all yield the same kSignatureInvalid message.
TEST(Manifest, OnlyASignatureOverTheExactBytesByTheKeyIsAccepted) {
    auto pair = NewKeyPair().value();
    auto other = NewKeyPair().value();
    auto key = DecodePublicKey(pair.publicKey).value();
    std::string bytes = manifest("0.0.6", "https://h.example/a.bin", kSha, "1");
    std::string signature = SignManifest(bytes, pair.secretKey).value();
    EXPECT_TRUE(VerifyManifest(bytes, signature, key));
    std::string tampered = bytes;
    // The position of "0.0.6" plus 4 is its last digit, so the tampered text says 0.0.7.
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
    // A four-character key text is already refused by DecodePublicKey, before any verification.
    EXPECT_FALSE(DecodePublicKey("AAAA"));
}

}  // namespace
}  // namespace glyphwick::updater
