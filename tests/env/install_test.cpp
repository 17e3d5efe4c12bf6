/*
 * Tests InstallRuntime, which puts an unpacked runtime folder in place of the existing one through
 * injected InstallOps. Attempts swaps in a rename that fails a chosen number of times before doing
 * the real rename, and a sleep that only records its pauses, so retry counts and pause lengths are
 * visible without any waiting. Each test builds its tree with makeTree first. It then checks that
 * the old runtime is gone, the new files are in place and the temporary folder no longer exists.
 */
#include "env/install.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/temp_app_root.h"

namespace glyphwick::env {
namespace {

namespace stdfs = std::filesystem;

struct Attempts {
    int failures;  // rename fails this many times, then works
    int renames = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    InstallOps ops() {
        return InstallOps{
            .rename = [this](const stdfs::path& a, const stdfs::path& b) -> Status {
                // The count rises before the comparison. With failures 3, calls one to three fail
                // and the fourth does the real rename.
                if (++renames <= failures)
                    return Fail("rename: access is denied");
                return fs::Rename(a, b);
            },
            .sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); },
        };
    }
};

void makeTree(const testing::TempDir& dir) {
    testing::WriteFile(dir / "runtime.tmp/bin/python3", "#!/bin/sh\n");
    stdfs::permissions(dir / "runtime.tmp/bin/python3", stdfs::perms(0755));
    testing::WriteFile(dir / "runtime.tmp/Lib/site-packages/numpy/__init__.py", "x = 1\n");
    // Lib gets a mode other than the usual default, so a copy that dropped folder modes would show
    // in the checks below.
    stdfs::permissions(dir / "runtime.tmp/Lib", stdfs::perms(0750));
    testing::WriteFile(dir / "runtime/old.txt", "old runtime");
}

TEST(RuntimeInstall, RenameRetriedUntilItWorks) {
    for (int failures : {0, 3, 7}) {
        testing::TempDir dir;
        makeTree(dir);
        Attempts attempts{failures, 0, {}};
        ASSERT_TRUE(InstallRuntime(dir / "runtime.tmp", dir / "runtime", attempts.ops()).has_value());
        EXPECT_EQ(attempts.renames, failures + 1);
        // One pause of kRenamePause follows each failed rename and none follows the success. For
        // example, 7 failures give 7 pauses and 8 renames.
        EXPECT_EQ(attempts.sleeps, std::vector<std::chrono::milliseconds>(failures, kRenamePause));
        EXPECT_FALSE(stdfs::exists(dir / "runtime/old.txt"));
        EXPECT_EQ(testing::ReadFile(dir / "runtime/Lib/site-packages/numpy/__init__.py"), "x = 1\n");
        EXPECT_FALSE(stdfs::exists(dir / "runtime.tmp"));
    }
}

TEST(RuntimeInstall, CopiesWhenEveryRenameFails) {
    testing::TempDir dir;
    makeTree(dir);
    Attempts attempts{100, 0, {}};
    ASSERT_TRUE(InstallRuntime(dir / "runtime.tmp", dir / "runtime", attempts.ops()).has_value());
    // Eight attempts are the limit. After the eighth failure the installer copies the tree
    // instead, and the mode checks below show that the copy keeps permission bits.
    EXPECT_EQ(attempts.renames, 8);
    EXPECT_EQ(attempts.sleeps.size(), 8u) << "a pause after the last failure too";
    EXPECT_EQ(testing::ReadFile(dir / "runtime/bin/python3"), "#!/bin/sh\n");
    EXPECT_EQ(stdfs::status(dir / "runtime/bin/python3").permissions() & stdfs::perms::all, stdfs::perms(0755));
    EXPECT_EQ(stdfs::status(dir / "runtime/Lib").permissions() & stdfs::perms::all, stdfs::perms(0750));
    EXPECT_FALSE(stdfs::exists(dir / "runtime/old.txt"));
    EXPECT_FALSE(stdfs::exists(dir / "runtime.tmp"));
}

}  // namespace
}  // namespace glyphwick::env
