/*
 * Tests for Write, which puts content at a path with the given permission bits. It creates missing
 * parent folders, replaces any existing file together with its mode, and leaves the target
 * untouched when it fails. Under concurrent writers, a reader always sees one whole version. Each
 * test lists the folder afterwards, so a leftover temporary file from the replace fails the check.
 */
#include "platform/atomicfile/atomic_file.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace glyphwick::atomicfile {

namespace stdfs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

namespace {

// Returns the sorted names in dir, so a test can compare the whole listing with an exact vector
// and catch any stray temporary file. Sorting makes the result independent of the iterator's
// order.
std::vector<std::string> entries(const stdfs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const stdfs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a
    // regular file with st_mode 0100600 compares as 0600.
    return st.st_mode & 07777;
}

}  // namespace

TEST(AtomicWrite, CreatesParentsAndSetsPermissions) {
    TempDir dir;
    auto target = dir / "config/updates/state.json";
    ASSERT_TRUE(Write(target, "{}\n", stdfs::perms(0600)));
    EXPECT_EQ(ReadFile(target), "{}\n");
    EXPECT_EQ(modeOf(target), 0600u);
    // Only the target remains in the leaf folder, so the temporary file used for the replace is
    // gone after success.
    EXPECT_EQ(entries(dir / "config/updates"), std::vector<std::string>{"state.json"});
}

TEST(AtomicWrite, ReplacesExistingContentAndMode) {
    TempDir dir;
    auto target = dir / "app-state.json";
    // The old content is longer than the new one, so a write in place that did not truncate would
    // leave a tail.
    testing::WriteFile(target, "old content that is longer than the new one");
    ::chmod(target.c_str(), 0644);
    // The mode goes from 0644 to 0600, which shows the requested bits apply to the replacement and
    // are not inherited from the old file.
    ASSERT_TRUE(Write(target, "new", stdfs::perms(0600)));
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(modeOf(target), 0600u);
    // Empty content is accepted and yields an empty file.
    ASSERT_TRUE(Write(target, "", stdfs::perms(0600)));
    EXPECT_EQ(ReadFile(target), "");
    EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"app-state.json"});
}

TEST(AtomicWrite, FailuresLeaveTargetAndNoTemporaryFile) {
    TempDir dir;
    // The move fails: the target is a non-empty directory.
    stdfs::create_directories(dir / "target/inner");
    // Renaming a file over a non-empty folder fails, so the error must come from the rename step,
    // as the message check requires.
    auto moved = Write(dir / "target", "data", stdfs::perms(0600));
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().Message().find("rename"), std::string::npos) << moved.error().Message();
    EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"target"});
    // The folder that stood in the way keeps its contents.
    EXPECT_EQ(entries(dir / "target"), std::vector<std::string>{"inner"});

    // The directory cannot be created: a file stands where it should be.
    testing::WriteFile(dir / "blocker", "keep");
    // The parent cannot be created because "blocker" is a file, so Write fails before anything is
    // written and the file keeps its content.
    auto created = Write(dir / "blocker/state.json", "data", stdfs::perms(0600));
    ASSERT_FALSE(created);
    EXPECT_EQ(ReadFile(dir / "blocker"), "keep");
    EXPECT_EQ(entries(dir.Path()), (std::vector<std::string>{"blocker", "target"}));
}

// Concurrent writers and a reader: every read sees one complete version.
TEST(AtomicWrite, ReadersNeverSeeAMixture) {
    TempDir dir;
    auto target = dir / "state.json";
    // The two versions differ in size (64 KiB and 96 KiB), so a torn or interleaved file would
    // match neither.
    const std::string a(64 * 1024, 'a'), b(96 * 1024, 'b');
    ASSERT_TRUE(Write(target, a, stdfs::perms(0600)));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            auto got = ReadFile(target);
            if (got != a && got != b)
                ++bad;
        }
    });
    {
        // The jthreads join when this block ends, so done is set only after all 40 writes have
        // finished.
        std::vector<std::jthread> writers;
        for (const auto* content : {&a, &b}) {
            writers.emplace_back([&, content] {
                for (int i = 0; i < 20; ++i)
                    EXPECT_TRUE(Write(target, *content, stdfs::perms(0600)));
            });
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"state.json"});
}

}  // namespace glyphwick::atomicfile
