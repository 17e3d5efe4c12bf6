/*
 * Checks the hand-off by which a later start passes files to the running instance. The instance
 * holds a lock socket on loopback, and a HandoffListener on that socket gives each accepted list
 * of paths to a callback. NewHandoffSecret writes a fresh 64-character secret to a file with mode
 * 0600. HandOff reads that file, connects to the port and sends the paths; a wrong secret or a
 * relative path is refused and nothing is delivered. OpenablePaths checks and makes absolute the
 * arguments beforehand.
 */
#include "app/handoff.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/instancelock/instance_lock.h"
#include "support/file_mode.h"
#include "support/temp_app_root.h"

namespace glyphwick::app {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Reads back the port the kernel gave, since the lock is taken on port 0. The getsockname result
// is not checked, so on failure addr stays zeroed and 0 is returned.
std::uint16_t portOf(int socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A lock on a port of the kernel's choosing, with a listener that records what it was handed.
class HandoffTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto acquired = instancelock::AcquireOn("127.0.0.1", 0);
        ASSERT_TRUE(acquired) << acquired.error().Message();
        lock = std::move(*acquired);
        auto made = NewHandoffSecret(secretFile);
        ASSERT_TRUE(made) << made.error().Message();
        secret = *made;
        // The callback may run on another thread than the test, so received is guarded by mu, and
        // Received returns a copy taken under the same lock.
        listener.emplace(lock.Socket(), secret, [this](std::vector<std::string> paths) {
            std::lock_guard guard(mu);
            received.push_back(std::move(paths));
        });
    }

    std::vector<std::vector<std::string>> Received() {
        std::lock_guard guard(mu);
        return received;
    }

    TempDir dir;
    stdfs::path secretFile = dir / "config/instance.key";
    instancelock::Lock lock;
    std::string secret;
    std::mutex mu;
    std::vector<std::vector<std::string>> received;
    // Kept optional so a test can destroy the listener with reset before releasing the lock.
    std::optional<HandoffListener> listener;
};

TEST_F(HandoffTest, TheSecretIsPrivateAndNewEachStart) {
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(testing::FileMode(secretFile), 0600u);
    EXPECT_EQ(testing::ReadFile(secretFile), secret + "\n");
    auto again = NewHandoffSecret(secretFile);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, secret);
}

TEST_F(HandoffTest, FilesReachTheRunningInstanceInOrder) {
    std::vector<std::string> paths{"/home/t/图 1.gwk", "/home/t/课.gwkw"};
    auto handed = HandOff(portOf(lock.Socket()), secretFile, paths);
    ASSERT_TRUE(handed) << handed.error().Message();
    EXPECT_EQ(Received(), std::vector<std::vector<std::string>>{paths});
}

TEST_F(HandoffTest, TheLockCanBeTakenAgainRightAfterAHandOver) {
    auto port = portOf(lock.Socket());
    ASSERT_TRUE(HandOff(port, secretFile, {"/a.gwk"}));
    ASSERT_FALSE(HandOff(port, dir / "missing.key", {"/a.gwk"}));  // no connection without a secret
    testing::WriteFile(dir / "other.key", "x\n");
    ASSERT_FALSE(HandOff(port, dir / "other.key", {"/a.gwk"}));
    // The listener is dropped before the lock is released, so nothing still serves the socket when
    // it closes.
    listener.reset();
    ASSERT_TRUE(lock.Release());
    // The caller closed first, so no connection on the lock's port lingers to refuse the bind.
    auto again = instancelock::AcquireOn("127.0.0.1", port);
    EXPECT_TRUE(again) << again.error().Message();
}

TEST_F(HandoffTest, AWrongSecretOrARelativePathIsRefused) {
    // The secret has the right length of 64 but the wrong value, so the instance answers with a
    // refusal.
    testing::WriteFile(dir / "other.key", std::string(64, 'a') + "\n");
    auto refused = HandOff(portOf(lock.Socket()), dir / "other.key", {"/a.gwk"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "the request was refused");

    auto relative = HandOff(portOf(lock.Socket()), secretFile, {"a.gwk"});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().Message(), "not an absolute path: a.gwk");
    EXPECT_TRUE(Received().empty());
}

TEST_F(HandoffTest, NobodyListeningIsAnError) {
    listener.reset();
    auto port = portOf(lock.Socket());
    (void)lock.Release();
    auto handed = HandOff(port, secretFile, {"/a.gwk"});
    ASSERT_FALSE(handed);
    EXPECT_NE(handed.error().Message().find("connect 127.0.0.1:"), std::string::npos) << handed.error().Message();
}

// Relative arguments are resolved against the given directory and ".." is collapsed. The extension
// check ignores case, so .GWKW is accepted. A non-package file or a name with a line break fails
// the whole list, and the message escapes the break as \n.
TEST(OpenablePaths, PackagesOnlyMadeAbsolute) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> want;
        std::string error;  // empty: no error
    };
    for (const auto& c : std::vector<Case>{
             {{}, {}, ""},
             {{"图.gwk", "/x/y/../课.GWKW"}, {"/work/图.gwk", "/x/课.GWKW"}, ""},
             {{"./sub/a.gwk"}, {"/work/sub/a.gwk"}, ""},
             {{"a.py"}, {}, "cannot open \"a.py\": only .gwk scene packages and .gwkw workspace packages can be opened"},
             {{"a\nb.gwk"}, {}, "cannot open \"a\\nb.gwk\": the name holds a line break"},
         }) {
        auto got = OpenablePaths(c.args, "/work");
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().Message();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Message(), c.error);
        }
    }
}

}  // namespace
}  // namespace glyphwick::app
