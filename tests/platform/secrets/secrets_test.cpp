/*
 * Checks the Vault that seals and opens strings under a per-user key file, and UserKeyPath, which
 * picks that file's location from the environment. Sealing creates the key on first use; opening
 * never creates one. The tests feed the Vault damaged sealed values, damaged or badly permissioned
 * key files, symbolic links and racing first seals. Each refusal must leave the key file unchanged
 * down to its inode and timestamps. UserKeyPath is checked against set, empty, unset and relative
 * XDG_CONFIG_HOME and HOME values.
 */
#include "platform/secrets/secrets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/env_var.h"
#include "support/file_mode.h"
#include "support/temp_app_root.h"

namespace glyphwick::secrets {
namespace {

namespace stdfs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A Vault on a path whose folders do not exist yet must create the folder as 0700 and a 32-byte
// key as 0600. The plaintext mixes non-ASCII characters, so the round trip checks raw bytes rather
// than ASCII text.
TEST(Vault, SealsUnderAnOwnerOnlyKeyMadeAtFirstUse) {
    TempDir dir;
    const auto keyFile = dir / "cfg/glyphwick/secret.key";
    Vault vault(keyFile);
    const std::string plain = "sk-测试-0123456789";
    auto sealed = vault.Seal(plain);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_TRUE(IsSealed(*sealed));
    // The sealed form must not leak the plaintext's leading "sk-".
    EXPECT_EQ(sealed->find("sk-"), std::string::npos);
    EXPECT_EQ(testing::FileMode(keyFile), 0600u);
    EXPECT_EQ(testing::FileMode(keyFile.parent_path()), 0700u);
    EXPECT_EQ(ReadFile(keyFile).size(), 32u);
    // Only the key file is left in its folder: the temporary name it was written under is gone.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(keyFile.parent_path()), stdfs::directory_iterator()), 1);

    EXPECT_EQ(vault.Open(*sealed).value(), plain);
    // A fresh nonce every time, under the same key.
    auto again = vault.Seal(plain).value();
    EXPECT_NE(again, *sealed);
    // A second Vault on the same file reads the stored key back, so the key outlives the object
    // that made it.
    EXPECT_EQ(Vault(keyFile).Open(again).value(), plain);
    // Zero-length input must seal and open like any other, rather than being treated as an error.
    EXPECT_EQ(vault.Open(vault.Seal("").value()).value(), "");
}

// Open on a missing key path must fail with a "does not exist" message and must not create the
// file. A Vault whose own different key exists must answer "does not open" instead of returning
// other bytes.
TEST(Vault, OpeningNeverMakesAKeyAndRefusesAForeignOne) {
    TempDir dir;
    auto sealed = Vault(dir / "a/secret.key").Seal("sk-a").value();

    const auto missing = dir / "b/secret.key";
    auto lost = Vault(missing).Open(sealed);
    ASSERT_FALSE(lost);
    EXPECT_NE(lost.error().Message().find("does not exist"), std::string::npos) << lost.error().Message();
    EXPECT_FALSE(stdfs::exists(missing));

    Vault other(dir / "c/secret.key");
    // Sealing first makes c's key exist, so the Open below fails for the wrong-key reason and not
    // the missing-key one.
    ASSERT_TRUE(other.Seal("sk-c"));
    auto foreign = other.Open(sealed);
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().Message().find("does not open"), std::string::npos) << foreign.error().Message();
}

TEST(Vault, DamagedValuesAreRefused) {
    TempDir dir;
    Vault vault(dir / "secret.key");
    auto sealed = vault.Seal("sk-secret").value();
    const std::string prefix(kSealedPrefix);
    std::string flipped = sealed;
    // Changes one character ten places past the prefix, inside the payload, so only authentication
    // can catch it.
    char& c = flipped[prefix.size() + 10];
    c = c == 'A' ? 'B' : 'A';
    std::string later = sealed;
    // A "v2" prefix is still reported as sealed, so Open refuses it instead of passing it on as a
    // plain key.
    later.replace(0, prefix.size(), "glyphwick-sealed:v2:");
    EXPECT_TRUE(IsSealed(later)) << "a later format must not pass for a plain key";
    // The prefix counts only at the start of the value.
    EXPECT_FALSE(IsSealed("sk-glyphwick-sealed:v1:"));
    // Every value here is plain, bare prefix, a short or malformed payload, a truncated, tampered
    // or later-format value; none may open.
    for (const std::string& value : {std::string("sk-secret"), prefix, prefix + "!!!!", prefix + "AAAA",
                                     sealed.substr(0, prefix.size() + 20), flipped, later}) {
        auto opened = vault.Open(value);
        EXPECT_FALSE(opened) << value << " opened as " << opened.value_or("");
    }
}

// After the key is overwritten with five bytes, Open fails and Seal fails with "damaged" instead
// of generating a new key, which would leave earlier sealed values unopenable. The damaged bytes
// stay in place.
TEST(Vault, ADamagedKeyFileIsNeitherUsedNorReplaced) {
    TempDir dir;
    const auto keyFile = dir / "secret.key";
    Vault vault(keyFile);
    auto sealed = vault.Seal("sk-secret").value();
    WriteFile(keyFile, "short");
    EXPECT_FALSE(vault.Open(sealed));
    auto resealed = vault.Seal("sk-secret");
    ASSERT_FALSE(resealed);
    EXPECT_NE(resealed.error().Message().find("damaged"), std::string::npos) << resealed.error().Message();
    EXPECT_EQ(ReadFile(keyFile), "short");
}

// A key that someone else owns, or may read or write, may be known or chosen by them: it opens nothing
// and seals nothing, and the file is left exactly as it was found.
TEST(Vault, AKeyFileThatIsNotOursAloneIsNeitherUsedNorChanged) {
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner = false;
        bool link = false;
        bool usable = false;
    };
    // Only 0600 and 0400 are usable. Any group or other permission bit, a different owner, or a
    // symbolic link leads to refusal.
    for (const auto& c : std::initializer_list<Case>{
             {"owner only", 0600, false, false, true},
             {"owner reads only", 0400, false, false, true},
             {"group reads", 0640},
             {"group writes", 0620},
             {"others read", 0604},
             {"others write", 0602},
             {"everyone", 0666},
             {"another owner", 0600, true},
             {"a link to a good key", 0600, false, true},
         }) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto real = dir / "glyphwick/real.key";
        const auto keyFile = dir / "glyphwick/secret.key";
        // Sealing creates a valid key at real.key first, so each case differs from a good key only
        // in mode, owner or link.
        auto sealed = Vault(real).Seal("sk-secret").value();
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.otherOwner) {
            // Changing the owner to another uid needs root, so the failure message says so.
            ASSERT_EQ(::chown(real.c_str(), 65534, static_cast<gid_t>(-1)), 0) << "the test runs as root";
        }
        // In the link case, keyFile points at real.key by its relative name; otherwise real.key is
        // renamed to keyFile.
        if (c.link)
            stdfs::create_symlink(real.filename(), keyFile);
        else
            stdfs::rename(real, keyFile);
        const auto held = c.link ? real : keyFile;  // the file that holds the key
        struct stat before {};
        ASSERT_EQ(::lstat(held.c_str(), &before), 0);
        const auto bytes = ReadFile(held);

        Vault vault(keyFile);
        auto opened = vault.Open(sealed);
        auto resealed = vault.Seal("sk-new");
        if (c.usable) {
            EXPECT_EQ(opened.value_or("<not opened>"), "sk-secret");
            EXPECT_TRUE(resealed);
        } else {
            // A refusal of a plain file must give this exact message, built from the key path. A
            // refusal of a link must mention symbolic links instead.
            const auto refused = fmt::format("密钥文件 {} 不属于当前用户或可被其他用户读写，为保护 API KEY 已停用"
                                             "（文件保持原样）；请确认无人改动后将其改为仅本人可读写，或删除它后重新填写 KEY",
                                             keyFile.string());
            for (const Result<std::string>* got : {&opened, &resealed}) {
                ASSERT_FALSE(*got);
                if (c.link)
                    EXPECT_NE(got->error().Message().find("symbolic links"), std::string::npos) << got->error().Message();
                else
                    EXPECT_EQ(got->error().Message(), refused);
            }
        }
        // The file's bytes, mode, owner, inode, and modification and change times must all match
        // the earlier lstat. A replacement, a rewrite or a chmod undone would each show up here.
        struct stat after {};
        ASSERT_EQ(::lstat(held.c_str(), &after), 0);
        EXPECT_EQ(ReadFile(held), bytes);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);  // no chmod, no chown
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        // The link itself must still be there.
        EXPECT_TRUE(!c.link || stdfs::is_symlink(keyFile));
    }
}

// Eight threads each make their own Vault on the same absent key and seal at once. Every value
// must open with a fresh Vault that reads the file. One file left in the folder means every thread
// ended up with the same key and no temporary file remained.
TEST(Vault, RacingFirstSealsAgreeOnOneKey) {
    TempDir dir;
    const auto keyFile = dir / "glyphwick/secret.key";
    constexpr int kThreads = 8;
    // Each thread writes only its own slot; the optional stays empty until that thread has
    // finished.
    std::vector<std::optional<Result<std::string>>> sealed(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { sealed[i] = Vault(keyFile).Seal("sk-" + std::to_string(i)); });
    }
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(*sealed[i]) << sealed[i]->error().Message();
        EXPECT_EQ(Vault(keyFile).Open(**sealed[i]).value_or("<not opened>"), "sk-" + std::to_string(i));
    }
    EXPECT_EQ(std::distance(stdfs::directory_iterator(keyFile.parent_path()), stdfs::directory_iterator()), 1);
}

// An absolute XDG_CONFIG_HOME is used as given. An empty, unset or relative value falls back to
// HOME/.config. With HOME unset or empty as well, the result is an error.
TEST(UserKeyPath, FollowsTheBaseDirectoryRules) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<std::string> want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"/x/cfg", "/home/u", "/x/cfg/glyphwick/secret.key"},
             {"", "/home/u", "/home/u/.config/glyphwick/secret.key"},
             {nullptr, "/home/u", "/home/u/.config/glyphwick/secret.key"},
             {"relative/cfg", "/home/u", "/home/u/.config/glyphwick/secret.key"},
             {nullptr, nullptr, std::nullopt},
             {"relative", "", std::nullopt},
         }) {
        testing::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        testing::ScopedEnv home("HOME", c.home);
        auto path = UserKeyPath();
        if (c.want)
            EXPECT_EQ(path.value_or("<error>"), *c.want) << (c.xdg ? c.xdg : "(unset)");
        else
            EXPECT_FALSE(path) << path.value_or("");
    }
}

}  // namespace
}  // namespace glyphwick::secrets
