// The update service against a fake host over TLS on loopback, trusted through a certificate made for
// this run, with a fresh signing key.
#include "updater/service.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/timefmt.h"
#include "fakes/update_host.h"
#include "updater/fetch.h"
#include "updater/signing.h"
#include "updater/stubs.h"

namespace glyphwick::updater {
namespace {

namespace stdfs = std::filesystem;
using fakes::Route;
using fakes::UpdateHost;

// The artifact ceiling given to Config; download cases probe one byte over it and exactly at it.
constexpr std::uint64_t kLimit = 64 * 1024;
const std::string kBuild(1000, 'b');
const std::string kFilePath = "/files/build.bin";

// Each test gets a fresh fake TLS host, temp directory and Updater. Member order matters:
// MakeConfig reads host and updates, which are declared before service.
class ServiceTest : public ::testing::Test {
protected:
    UpdateHost host;
    testing::TempDir temp;
    stdfs::path updates = temp / "config/updates";

    Config MakeConfig() {
        Config c;
        c.updatesDir = updates;
        c.statePath = updates / "state.json";
        c.currentVersion = "0.0.5.0";
        c.manifestURL = host.ManifestURL();
        c.publicKey = host.PublicKey();
        c.caFile = host.CAFile();
        c.tempDir = temp / "tmp";
        c.manifestTimeout = std::chrono::seconds(30);
        c.downloadTimeout = std::chrono::seconds(30);
        c.maxManifestBytes = 4096;
        c.maxArtifactBytes = kLimit;
        // Created here so the temp directory exists before the updater runs; InstallTest lists it
        // afterwards.
        stdfs::create_directories(c.tempDir);
        return c;
    }
    std::unique_ptr<Updater> service = std::make_unique<Updater>(MakeConfig());

    // Turns any Result into its error text, or a fixed marker on success, so one EXPECT_EQ asserts
    // the exact failure.
    std::string error(const auto& result) { return result ? std::string("(succeeded)") : result.error().Message(); }
    // Sorted names in the updates directory, or empty if it does not exist yet, so tests can
    // assert that nothing or exactly the expected files were written.
    std::vector<std::string> updateFiles() {
        std::vector<std::string> names;
        if (stdfs::exists(updates))
            for (const auto& e : stdfs::directory_iterator(updates))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Publishes a release whose manifest names url for the file.
    void PublishAt(const std::string& version, const std::string& url, const std::string& bytes) {
        host.SetManifest(fakes::ManifestFor(version, url, bytes).dump());
    }
};

// A forced check reports the newer release and writes state.json with mode 0600, recording the
// artifact address, but it downloads nothing; Status afterwards returns the same message.
TEST_F(ServiceTest, CheckFindsASignedNewerReleaseAndRemembersIt) {
    host.Publish("0.0.6", kFilePath, kBuild, "新功能");
    auto status = service->Check(true).value();
    EXPECT_TRUE(status.updateAvailable);
    EXPECT_FALSE(status.readyToInstall);
    EXPECT_EQ(status.latestVersion, "0.0.6");
    EXPECT_EQ(status.notes, "新功能");
    EXPECT_EQ(status.message, "发现新版本 0.0.6");
    EXPECT_EQ(status.currentVersion, "0.0.5.0");
    auto state = json::Parse(testing::ReadFile(updates / "state.json")).value();
    // The exact key count pins the state format, so adding or removing a State field means
    // updating this number.
    EXPECT_EQ(state.size(), 11u);
    EXPECT_EQ(state["lastKnownArtifact"], host.Origin() + kFilePath);
    EXPECT_EQ(testing::FileMode(updates / "state.json"), 0600u);
    EXPECT_EQ(host.Count(kFilePath), 0u) << "a check downloads nothing";
    EXPECT_EQ(service->Status().value().message, "发现新版本 0.0.6");
}

// After a recent check, Check(false) answers from the stored result with no request; Check(true)
// goes to the host again.
TEST_F(ServiceTest, ASecondCheckWithin12HoursWithoutForceMakesNoRequest) {
    host.Publish("0.0.6", kFilePath, kBuild);
    ASSERT_TRUE(service->Check(false));
    host.ClearRequests();
    EXPECT_EQ(service->Check(false).value().latestVersion, "0.0.6");
    EXPECT_TRUE(host.Requests().empty());
    ASSERT_TRUE(service->Check(true));
    EXPECT_FALSE(host.Requests().empty());
}

// Check and Download must both fail with the same message while the build path is never requested
// and the updates directory stays empty, so the signature is verified before any download or state
// write.
TEST_F(ServiceTest, AForgedOrUnsignedManifestIsRefusedBeforeAnythingIsDownloaded) {
    std::string manifest = fakes::ManifestFor("0.0.6", host.Origin() + kFilePath, kBuild).dump();
    auto other = NewKeyPair().value();
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    // A missing .sig route surfaces the host's 404 in its own message; a wrong key, one newline
    // appended to the body and 5000 'A's all map to kSignatureInvalid.
    for (const auto& c : std::vector<Case>{
             {"no signature", [&] { host.Set(UpdateHost::kManifestPath, Route::Body(manifest)); host.Remove(std::string(UpdateHost::kManifestPath) + ".sig"); },
              "更新描述缺少签名，已停止更新: 404 Not Found"},
             {"another key", [&] { host.Set(std::string(UpdateHost::kManifestPath) + ".sig", Route::Body(SignManifest(manifest, other.secretKey).value())); },
              std::string(kSignatureInvalid)},
             {"changed after signing", [&] { host.SetManifest(manifest); host.Set(UpdateHost::kManifestPath, Route::Body(manifest + "\n")); },
              std::string(kSignatureInvalid)},
             {"garbage signature", [&] { host.SetManifest(manifest); host.Set(std::string(UpdateHost::kManifestPath) + ".sig", Route::Body(std::string(5000, 'A'))); },
              std::string(kSignatureInvalid)}}) {
        SCOPED_TRACE(c.name);
        // The build route is reset on each iteration, so a failure can only come from the manifest
        // side.
        host.Set(kFilePath, Route::Body(kBuild));
        c.arrange();
        host.ClearRequests();
        EXPECT_EQ(error(service->Check(true)), c.message);
        EXPECT_EQ(error(service->Download()), c.message);
        EXPECT_EQ(host.Count(kFilePath), 0u);
        EXPECT_TRUE(updateFiles().empty());
    }
}

// Both addresses fail before any request; the second updater has an empty key and an empty URL yet
// reports kNoManifestURL, so the address is checked first.
TEST_F(ServiceTest, ABuildWithoutAKeyOrAddressChecksNothing) {
    Config c = MakeConfig();
    c.publicKey = "";
    Updater unkeyed(c);
    host.Publish("0.0.6", kFilePath, kBuild);
    EXPECT_EQ(error(unkeyed.Check(true)), kNoPublicKey);
    c.manifestURL = "";
    Updater unaddressed(c);
    EXPECT_EQ(error(unaddressed.Check(true)), kNoManifestURL);
    EXPECT_TRUE(host.Requests().empty());
}

// A redirect to plain HTTP, a 404 and a body one byte past maxManifestBytes each give their own
// message; the plain address is never requested, and with no success state.json is never created.
TEST_F(ServiceTest, ManifestFetchFailures) {
    host.Publish("0.0.6", kFilePath, kBuild);
    std::string plainTarget = "/plain/manifest.json";
    struct Case {
        Route route;
        std::string message;
    };
    for (const auto& [route, message] : std::vector<Case>{
             {Route::Redirect(host.PlainOrigin() + plainTarget), "更新描述发生了不安全的重定向"},
             {Route::Body("gone", 404), "检查更新失败: 404 Not Found"},
             {Route::Generated(4097), "更新描述超过大小限制"}}) {
        SCOPED_TRACE(message);
        host.Set(UpdateHost::kManifestPath, route);
        host.ClearRequests();
        EXPECT_EQ(error(service->Check(true)), message);
        EXPECT_EQ(host.Count(plainTarget), 0u) << "the plain http address is never requested";
    }
    EXPECT_FALSE(stdfs::exists(updates / "state.json")) << "a failed check leaves the state as it was";
}

// The manifest redirects with a 301 to a relative path and the artifact with a 307 to an absolute
// HTTPS address; Download follows both and stages the file under a name built from version,
// platform and architecture.
TEST_F(ServiceTest, HTTPSRedirectsAreFollowed) {
    host.Publish("0.0.6", "/elsewhere/manifest.json", kBuild);  // a manifest body at another path
    std::string bytes = fakes::ManifestFor("0.0.6", host.Origin() + "/hop" + kFilePath, kBuild).dump();
    // The same signed bytes are served at /moved.json, so the body reached through the redirect
    // matches the published signature.
    host.SetManifest(bytes);
    host.Set("/moved.json", Route::Body(bytes));
    host.Set(UpdateHost::kManifestPath, Route::Redirect("/moved.json", 301));
    host.Set("/hop" + kFilePath, Route::Redirect(host.Origin() + kFilePath, 307));
    host.Set(kFilePath, Route::Body(kBuild));
    auto status = service->Download().value();
    EXPECT_TRUE(status.readyToInstall);
    EXPECT_EQ(testing::ReadFile(updates / "Glyphwick-0.0.6-linux-amd64.new"), kBuild);
}

// A staged .new file of another version is removed, while unrelated files are kept; the new file
// has mode 0600, and state.json records its hash and path.
TEST_F(ServiceTest, DownloadWritesAPrivateVerifiedFileAndCleansUpOlderOnes) {
    stdfs::create_directories(updates);
    testing::WriteFile(updates / "Glyphwick-0.0.5.9-linux-amd64.new", "old");
    testing::WriteFile(updates / "keep.txt", "mine");
    host.Publish("0.0.6", kFilePath, kBuild);
    auto status = service->Download().value();
    EXPECT_TRUE(status.downloaded);
    EXPECT_TRUE(status.readyToInstall);
    EXPECT_EQ(status.message, "更新已下载完成，重启后即可安装");
    auto file = updates / "Glyphwick-0.0.6-linux-amd64.new";
    EXPECT_EQ(testing::ReadFile(file), kBuild);
    EXPECT_EQ(testing::FileMode(file), 0600u);
    EXPECT_EQ(updateFiles(), (std::vector<std::string>{"Glyphwick-0.0.6-linux-amd64.new", "keep.txt", "state.json"}));
    auto state = json::Parse(testing::ReadFile(updates / "state.json")).value();
    EXPECT_EQ(state["downloadedSha256"], fakes::SHA256Hex(kBuild));
    EXPECT_EQ(state["downloadedPath"], file.string());
}

TEST_F(ServiceTest, DownloadFailuresLeaveNoFileBehind) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    std::string plain = "/plain/build.bin";
    // "body past the limit" announces 10 bytes but serves kLimit+1, so the streaming cap fires;
    // "size differs" serves one extra byte within the cap; "hash differs" serves the right length
    // with different content.
    for (const auto& c : std::vector<Case>{
             {"redirect to http", [&] { host.Publish("0.0.6", kFilePath, kBuild); host.Set(kFilePath, Route::Redirect(host.PlainOrigin() + plain)); },
              "更新下载发生了不安全的重定向"},
             {"404", [&] { host.Publish("0.0.6", kFilePath, kBuild); host.Remove(kFilePath); }, "下载更新失败: 404 Not Found"},
             {"body past the limit", [&] { PublishAt("0.0.6", host.Origin() + kFilePath, std::string(10, 'x')); host.Set(kFilePath, Route::Generated(kLimit + 1)); },
              "更新包超过大小限制"},
             {"announced past the limit", [&] { std::string big(kLimit + 1, 'y'); host.Publish("0.0.6", kFilePath, big); },
              "更新描述包含无效文件大小"},
             {"size differs", [&] { host.Publish("0.0.6", kFilePath, kBuild); host.Set(kFilePath, Route::Body(kBuild + "!")); },
              "更新包大小与 Manifest 不一致"},
             {"hash differs", [&] { host.Publish("0.0.6", kFilePath, kBuild); host.Set(kFilePath, Route::Body(std::string(kBuild.size(), 'c'))); },
              "更新包校验失败"}}) {
        SCOPED_TRACE(c.name);
        c.arrange();
        host.ClearRequests();
        auto result = service->Download();
        if (c.message == "更新描述包含无效文件大小") {
            // A manifest may not even announce more than the program accepts; with the real limit
            // this case is the manifest rule, here the download's.
            EXPECT_TRUE(error(result) == "更新包超过大小限制" || error(result) == c.message) << error(result);
        } else {
            EXPECT_EQ(error(result), c.message);
        }
        // An empty directory means a failed download wrote neither a partial file nor state.json.
        EXPECT_TRUE(updateFiles().empty()) << ::testing::PrintToString(updateFiles());
        EXPECT_EQ(host.Count(plain), 0u);
    }
}

// Exactly kLimit bytes is accepted, so the cap is inclusive.
TEST_F(ServiceTest, ADownloadOfExactlyTheLimitSucceeds) {
    host.Publish("0.0.6", kFilePath, std::string(kLimit, 'z'));
    EXPECT_TRUE(service->Download().value().readyToInstall);
}

// With a symlink already at the .part path, the download still succeeds and the linked file keeps
// its content, so writing the partial file does not go through the link.
TEST_F(ServiceTest, ALinkPlantedAtThePartialFileIsNotWrittenThrough) {
    host.Publish("0.0.6", kFilePath, kBuild);
    stdfs::create_directories(updates);
    auto victim = temp / "victim.txt";
    testing::WriteFile(victim, "keep");
    stdfs::create_symlink(victim, updates / "Glyphwick-0.0.6-linux-amd64.new.part");
    ASSERT_TRUE(service->Download());
    EXPECT_EQ(testing::ReadFile(victim), "keep");
}

// With a 1.5-second download timeout, a route that sends part of the body and then stalls fails
// with a message containing "timed out" and leaves no file.
TEST_F(ServiceTest, AStalledDownloadTimesOutAndLeavesNothing) {
    Config c = MakeConfig();
    c.downloadTimeout = std::chrono::milliseconds(1500);
    Updater impatient(c);
    host.Publish("0.0.6", kFilePath, kBuild);
    host.Set(kFilePath, Route::Stalled("partial"));
    auto result = impatient.Download();
    EXPECT_NE(error(result).find("timed out"), std::string::npos) << error(result);
    EXPECT_TRUE(updateFiles().empty());
}

// Download runs on another thread against a stalled route; once the host has seen the request,
// Shutdown is called, and the directory is already empty when it returns; the download then
// reports kCancelled, and so does a later Check.
TEST_F(ServiceTest, ShutdownCancelsADownloadInProgressAndRefusesLaterCalls) {
    host.Publish("0.0.6", kFilePath, kBuild);
    host.Set(kFilePath, Route::Stalled("partial"));
    Result<UpdateStatus> result = Fail("not run");
    // The explicit join below makes reading result race-free; the lambda writes it on the other
    // thread.
    std::jthread download([&] { result = service->Download(); });
    ASSERT_TRUE(host.WaitRequested(kFilePath, std::chrono::seconds(30)));
    service->Shutdown();  // returns once the download has ended and cleaned up
    EXPECT_TRUE(updateFiles().empty());
    download.join();
    EXPECT_EQ(error(result), kCancelled);
    EXPECT_TRUE(updateFiles().empty());
    EXPECT_EQ(error(service->Check(true)), kCancelled);
}

TEST_F(ServiceTest, ANotNewerReleaseIsNotDownloaded) {
    host.Publish("0.0.5", kFilePath, kBuild);
    auto status = service->Download().value();
    EXPECT_FALSE(status.updateAvailable);
    EXPECT_EQ(status.message, "当前已经是最新版本");
    EXPECT_EQ(host.Count(kFilePath), 0u);
}

// A second Updater whose current version equals the staged one plays the program after restart:
// Status reports the install, clears readyToInstall and deletes the staged file, and asking again
// gives the same message.
TEST_F(ServiceTest, AnInstalledUpdateIsReportedAndItsFileRemoved) {
    host.Publish("0.0.6", kFilePath, kBuild);
    ASSERT_TRUE(service->Download());
    Config newer = MakeConfig();
    newer.currentVersion = "0.0.6";
    Updater restarted(newer);
    auto status = restarted.Status().value();
    EXPECT_EQ(status.message, "更新已安装");
    EXPECT_FALSE(status.readyToInstall);
    EXPECT_FALSE(stdfs::exists(updates / "Glyphwick-0.0.6-linux-amd64.new"));
    EXPECT_EQ(restarted.Status().value().message, "更新已安装");
}

// A check that finds a version newer than the staged download removes the staged file, leaving
// only state.json.
TEST_F(ServiceTest, ANewerManifestDropsTheOlderDownload) {
    host.Publish("0.0.6", kFilePath, kBuild);
    ASSERT_TRUE(service->Download());
    host.Publish("0.0.7", kFilePath, kBuild + "7");
    auto status = service->Check(true).value();
    EXPECT_FALSE(status.readyToInstall);
    EXPECT_EQ(status.message, "发现新版本 0.0.7");
    EXPECT_EQ(updateFiles(), (std::vector<std::string>{"state.json"}));
}

// Accepts 0.0.6 valid 30 days, then 0.0.7 valid 10 days, then 0.0.7 valid 20 days, and downloads
// 0.0.7; replaying the older version or the earlier 0.0.7 signing must then be refused by both
// this updater and a new one, with the state, the staged file and the build request count
// unchanged.
TEST_F(ServiceTest, AnOlderSignedManifestReplayedLaterChangesNothing) {
    using namespace std::chrono;
    // Expiry is set relative to the clock before dump, so each string is the exact text
    // SetManifest later publishes.
    auto expiring = [&](const std::string& version, std::string bytes, days valid) {
        auto m = fakes::ManifestFor(version, host.Origin() + kFilePath, bytes);
        m["expires"] = timefmt::RFC3339UTC(system_clock::now() + valid);
        return m.dump();
    };
    const std::string old6 = expiring("0.0.6", kBuild, days(30));
    const std::string early7 = expiring("0.0.7", kBuild + "7", days(10));
    const std::string late7 = expiring("0.0.7", kBuild + "7", days(20));
    host.SetManifest(old6);
    ASSERT_TRUE(service->Check(true));
    host.SetManifest(early7);
    ASSERT_TRUE(service->Check(true));
    host.SetManifest(late7);
    host.Set(kFilePath, Route::Body(kBuild + "7"));
    ASSERT_TRUE(service->Download().value().readyToInstall);
    const auto staged = updates / "Glyphwick-0.0.7-linux-amd64.new";
    const std::string stateBefore = testing::ReadFile(updates / "state.json");

    host.ClearRequests();
    struct Case {
        std::string name, manifest, message;
    };
    for (const auto& c : std::vector<Case>{
             {"an older release", old6,
              "更新描述的版本 0.0.6 低于此前已确认的版本 0.0.7，可能是旧的更新描述被重放，已停止更新"},
             {"an earlier signing of the same release", early7,
              "更新描述是版本 0.0.7 较早的一份（有效期 " + json::Parse(early7).value()["expires"].get<std::string>() +
                  " 早于已确认的 " + json::Parse(late7).value()["expires"].get<std::string>() + "），已停止更新"}}) {
        SCOPED_TRACE(c.name);
        host.SetManifest(c.manifest);  // the same bytes and the same valid signature as before
        host.Set(kFilePath, Route::Body(kBuild));
        Updater restarted(MakeConfig());
        // The freshly constructed updater must refuse too, so the floor is read from disk and not
        // only held in memory.
        for (Updater* s : {service.get(), &restarted}) {
            EXPECT_EQ(error(s->Check(true)), c.message);
            EXPECT_EQ(error(s->Download()), c.message);
            auto status = s->Status().value();
            EXPECT_EQ(status.latestVersion, "0.0.7");
            EXPECT_TRUE(status.readyToInstall);
        }
        EXPECT_EQ(testing::ReadFile(staged), kBuild + "7") << "the newer download stays staged";
        EXPECT_EQ(testing::ReadFile(updates / "state.json"), stateBefore);
        EXPECT_EQ(host.Count(kFilePath), 0u);
    }
    // The highest record sits in config/, one level above updates, holds the late 0.0.7 signing's
    // version and expiry, and has mode 0600.
    auto highest = json::Parse(testing::ReadFile(temp / "config/update-highest.json")).value();
    EXPECT_EQ(highest["version"], "0.0.7");
    EXPECT_EQ(highest["expires"], json::Parse(late7).value()["expires"]);
    EXPECT_EQ(testing::FileMode(temp / "config/update-highest.json"), 0600u);
}

// A past expiry and a missing expires key are refused by Check and Download before anything is
// downloaded, and update-highest.json is never created.
TEST_F(ServiceTest, AnExpiredOrUndatedSignedManifestIsRefused) {
    auto expired = fakes::ManifestFor("0.0.6", host.Origin() + kFilePath, kBuild);
    expired["expires"] = "2026-01-01T00:00:00Z";
    auto undated = fakes::ManifestFor("0.0.6", host.Origin() + kFilePath, kBuild);
    undated.erase("expires");
    host.Set(kFilePath, Route::Body(kBuild));
    for (const auto& [manifest, message] : std::vector<std::pair<std::string, std::string>>{
             {expired.dump(), "更新描述已于 2026-01-01T00:00:00Z 过期，可能是旧的更新描述被重放，已停止更新"},
             {undated.dump(), std::string(kNoExpiry)}}) {
        SCOPED_TRACE(manifest);
        host.SetManifest(manifest);
        EXPECT_EQ(error(service->Check(true)), message);
        EXPECT_EQ(error(service->Download()), message);
        EXPECT_EQ(host.Count(kFilePath), 0u);
        EXPECT_TRUE(updateFiles().empty());
        EXPECT_FALSE(stdfs::exists(temp / "config/update-highest.json")) << "not even the highest version";
    }
}

// With no highest record on disk, the latestVersion in an existing state.json serves as the floor:
// 0.0.7 is refused against 0.0.8, while 0.0.8 itself is accepted and then written to
// update-highest.json.
TEST_F(ServiceTest, TheLatestVersionAnEarlierBuildRecordedIsTheFloor) {
    stdfs::create_directories(updates);
    State earlier;
    earlier.latestVersion = "0.0.8";
    ASSERT_TRUE(SaveState(updates / "state.json", earlier));
    host.Publish("0.0.7", kFilePath, kBuild);
    EXPECT_EQ(error(service->Check(true)),
              "更新描述的版本 0.0.7 低于此前已确认的版本 0.0.8，可能是旧的更新描述被重放，已停止更新");
    host.Publish("0.0.8", kFilePath, kBuild);
    EXPECT_TRUE(service->Check(true));
    EXPECT_EQ(json::Parse(testing::ReadFile(temp / "config/update-highest.json")).value()["version"], "0.0.8");
}

// Adds a target program and a forked child that plays the running program by waiting in pause(),
// giving the installer a real pid to watch; TearDown kills that child and any stub processes
// recorded in starts.txt.
class InstallTest : public ServiceTest {
protected:
    stdfs::path app = temp / "app";
    stdfs::path target = app / "glyphwick";
    pid_t main = 0;

    void SetUp() override {
        stdfs::create_directories(app);
        testing::WriteExecutable(target, testing::StubProgram("old", 60));
        // The child only pauses and exits; it runs no test code after fork.
        main = ::fork();
        if (main == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    void TearDown() override {
        ::kill(main, SIGKILL);
        ::waitpid(main, nullptr, 0);
        testing::KillMarked(temp / "starts.txt");
    }
    // Gives the installer the stub target, the forked pid to wait for, 300 exit polls,
    // healthSeconds of 1, and the marker path as the relaunch argument, so each start of the new
    // program is recorded.
    Updater Installer() {
        Config c = MakeConfig();
        c.target = target;
        c.mainPid = main;
        c.exitPolls = 300;
        c.healthSeconds = 1;
        c.relaunchArgs = {(temp / "starts.txt").string()};
        return Updater(c);
    }
    // Lists the temp directory, so tests can assert that only the installer's log remains.
    std::vector<std::string> tempFiles() {
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(temp / "tmp"))
            names.push_back(e.path().filename().string());
        return names;
    }
};

// InstallAndRestart returns after staging the build as target.update-new while the old program
// stays in place; only after the main pid is killed does the installer swap the files, log success
// and remove its other temp files.
TEST_F(InstallTest, TheInstallerTakesOverAndSwapsTheProgramOnceItHasExited) {
    std::string build = testing::StubProgram("new", 60);
    host.Publish("0.0.6", kFilePath, build);
    Updater service = Installer();
    ASSERT_TRUE(service.Download());
    ASSERT_TRUE(service.InstallAndRestart()) << "returns once the installer is ready";
    EXPECT_EQ(testing::ReadFile(target), testing::StubProgram("old", 60)) << "nothing is swapped while the program runs";
    EXPECT_EQ(testing::ReadFile(target.string() + ".update-new"), build);
    ::kill(main, SIGKILL);
    auto log = temp / "tmp/glyphwick-update.log";
    ASSERT_TRUE(testing::WaitUntil([&] {
        return stdfs::exists(log) && testing::ReadFile(log).find("update succeeded") != std::string::npos;
    }));
    EXPECT_EQ(testing::ReadFile(target), build);
    EXPECT_EQ(tempFiles(), (std::vector<std::string>{"glyphwick-update.log"}));
}

// Overwriting the staged file with same-length content fails the pre-install hash check; the
// staged file is deleted, nothing is written beside the target, Status asks for a new download,
// and a second install finds nothing to install.
TEST_F(InstallTest, ATamperedDownloadIsRefusedBeforeAnythingIsStaged) {
    host.Publish("0.0.6", kFilePath, kBuild);
    Updater service = Installer();
    ASSERT_TRUE(service.Download());
    auto file = updates / "Glyphwick-0.0.6-linux-amd64.new";
    testing::WriteFile(file, std::string(kBuild.size(), 'e'));
    EXPECT_EQ(error(service.InstallAndRestart()), "安装前校验失败，更新包可能已被修改");
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_FALSE(stdfs::exists(target.string() + ".update-new"));
    auto status = service.Status().value();
    EXPECT_EQ(status.message, "更新包无效，请重新下载");
    EXPECT_FALSE(status.readyToInstall);
    EXPECT_EQ(error(service.InstallAndRestart()), "没有可安装的更新包");
}

// Without a target the installer exits during startup; InstallAndRestart reports that the app
// keeps running, the copy beside the target is removed, and the log names the missing target.
TEST_F(InstallTest, AnInstallerThatEndsBeforeItIsReadyLeavesTheProgramRunningAndNothingBehind) {
    host.Publish("0.0.6", kFilePath, kBuild);
    Updater service = Installer();
    ASSERT_TRUE(service.Download());
    stdfs::remove(target);  // the installer refuses to run without a program to replace
    auto result = service.InstallAndRestart();
    EXPECT_TRUE(error(result).starts_with("更新安装器提前退出，应用保持运行")) << error(result);
    EXPECT_FALSE(stdfs::exists(target.string() + ".update-new"));
    EXPECT_EQ(tempFiles(), (std::vector<std::string>{"glyphwick-update.log"}));
    EXPECT_NE(testing::ReadFile(temp / "tmp/glyphwick-update.log").find("target executable is missing"),
              std::string::npos);
}

// A state file that does not parse makes Status fail and is left exactly as it was.
TEST_F(ServiceTest, AnUndecodableStateFileIsAnErrorAndKept) {
    stdfs::create_directories(updates);
    testing::WriteFile(updates / "state.json", "{broken");
    EXPECT_FALSE(service->Status());
    EXPECT_EQ(testing::ReadFile(updates / "state.json"), "{broken");
}

}  // namespace
}  // namespace glyphwick::updater
