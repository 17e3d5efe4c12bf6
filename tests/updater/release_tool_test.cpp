// The release tool's key pair and signature are what the program accepts.
#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "support/file_mode.h"
#include "support/temp_app_root.h"
#include "updater/manifest.h"

namespace glyphwick::updater {
namespace {

// Runs the release tool binary whose path the build supplies as GLYPHWICK_RELEASE_TOOL; value()
// fails the test only if the process cannot be run, while a non-zero exit is returned for the test
// to inspect.
process::Output tool(std::vector<std::string> args) {
    return process::RunToEnd(process::Command(GLYPHWICK_RELEASE_TOOL, std::move(args))).value();
}

// keygen writes the secret key with mode 0600 and prints a public key that DecodePublicKey
// accepts; a second keygen to the same path must fail.
TEST(ReleaseTool, SignsAManifestTheProgramVerifies) {
    testing::TempDir dir;
    auto secret = (dir / "release.key").string();
    auto made = tool({"keygen", secret});
    ASSERT_TRUE(made.exit.Success()) << made.err;
    EXPECT_EQ(testing::FileMode(secret), 0600u);
    auto key = DecodePublicKey(made.out).value();
    EXPECT_FALSE(tool({"keygen", secret}).exit.Success()) << "an existing key is never overwritten";

    auto manifest = (dir / "manifest.json").string();
    const std::string bytes = R"({"version":"0.0.6","linux":{"url":"https://h.example/g","sha256":")" +
                              std::string(64, '0') + R"(","size":3}})";
    testing::WriteFile(manifest, bytes);
    // sign rewrites the manifest in place with an expiry the given number of days ahead and writes
    // its signature to manifest.sig; the check on left allows five minutes between signing and
    // now.
    auto signedOut = tool({"sign", secret, manifest, "7"});
    ASSERT_TRUE(signedOut.exit.Success()) << signedOut.err;
    auto published = testing::ReadFile(manifest);
    EXPECT_TRUE(VerifyManifest(published, testing::ReadFile(manifest + ".sig"), key));
    auto parsed = ParseManifest(published).value();
    auto left = parsed.expiresAt - std::chrono::system_clock::now();
    EXPECT_TRUE(left > std::chrono::days(7) - std::chrono::minutes(5) && left <= std::chrono::days(7)) << parsed.expires;
    EXPECT_EQ(parsed.version, "0.0.6");
    EXPECT_EQ(parsed.artifact.size, 3);

    auto defaulted = tool({"sign", secret, manifest});
    ASSERT_TRUE(defaulted.exit.Success()) << defaulted.err;
    auto redone = ParseManifest(testing::ReadFile(manifest)).value();
    // Without a day count the expiry lands more than 22 days after the 7-day one, which fits a
    // 30-day default while leaving slack.
    EXPECT_GT(redone.expiresAt - parsed.expiresAt, std::chrono::hours(22 * 24)) << "30 days unless told";
    EXPECT_TRUE(VerifyManifest(testing::ReadFile(manifest), testing::ReadFile(manifest + ".sig"), key));
    // Zero, non-numeric and 400 days are all refused.
    for (const char* bad : {"0", "x", "400"})
        EXPECT_FALSE(tool({"sign", secret, manifest, bad}).exit.Success()) << bad;

    // sign applies the manifest rules too, so a prerelease version fails with the same message
    // ParseManifest gives.
    testing::WriteFile(manifest, R"({"version":"0.0.6-beta"})");
    auto refused = tool({"sign", secret, manifest});
    EXPECT_FALSE(refused.exit.Success());
    EXPECT_NE(refused.err.find("更新描述包含无效版本号"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace glyphwick::updater
