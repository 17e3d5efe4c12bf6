/*
 * Drives StateStore against a file in a temporary folder. Unusable content, or a folder where the
 * file should be, loads as no choice without an error. A save that cannot finish leaves the folder
 * tree as it was, and a save that succeeds rewrites the whole file.
 */
#include "workspaces/state_store.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::workspaces {
namespace {

namespace stdfs = std::filesystem;

class WorkspaceStateFile : public ::testing::Test {
protected:
    testing::TempDir dir;
    stdfs::path path = dir / "config/workspace-state.json";
    // The provider always returns the fixture's path, so every test sees the same file under
    // config.
    StateStore store{[this]() -> Result<stdfs::path> { return path; }};
};

TEST_F(WorkspaceStateFile, UnusableFileMeansNoChoice) {
    struct Case {
        const char* what;
        std::string content;
    };
    for (const auto& [what, content] : std::initializer_list<Case>{
             {"empty", ""},
             {"blank", " \n"},
             {"torn", "{\n  \"current_workspace\": \"工作"},
             {"not an object", "[\"A\"]"},
             {"name not text", "{\"current_workspace\": 5}"},
             {"not UTF-8 JSON at all", "\xFF\xFE\x00"},
         }) {
        testing::WriteFile(path, content);
        auto loaded = store.LoadCurrentWorkspace();
        // Loading must succeed even here: unusable content counts as no saved name, not as an
        // error.
        ASSERT_TRUE(loaded) << what << ": " << loaded.error().Message();
        EXPECT_EQ(*loaded, "") << what;
        EXPECT_EQ(testing::ReadFile(path), content) << what;  // reading never rewrites it
    }
    stdfs::remove(path);
    // A folder where the file should be also loads as the empty name.
    stdfs::create_directories(path);
    EXPECT_EQ(store.LoadCurrentWorkspace().value(), "");
}

// A write that fails half-way (here: a full disk) must leave the old choice whole, and nothing else.
TEST_F(WorkspaceStateFile, FailedSaveKeepsTheOldFile) {
    ASSERT_TRUE(store.SaveCurrentWorkspace("工作区_01"));
    const auto before = testing::TreeSnapshot(dir.Path());
    {
        // The limit lives only in this block, so the later snapshot and load run without it; under
        // it, saving the longer name fails.
        testing::FileSizeLimit limit(16);
        EXPECT_FALSE(store.SaveCurrentWorkspace("一个名字相当长的工作区"));
    }
    EXPECT_EQ(testing::TreeSnapshot(dir.Path()), before);
    EXPECT_EQ(store.LoadCurrentWorkspace().value(), "工作区_01");
}

TEST_F(WorkspaceStateFile, SaveReplacesTheWholeFile) {
    testing::WriteFile(path, "{\"current_workspace\": \"A\", \"left over\": \"" + std::string(200, 'x') + "\"}");
    stdfs::permissions(path, stdfs::perms(0600));
    ASSERT_TRUE(store.SaveCurrentWorkspace(" B "));
    EXPECT_EQ(testing::ReadFile(path), "{\n  \"current_workspace\": \"B\"\n}\n");
    // The save trims the name, drops the unknown key and leaves the file at 0644, though it was
    // 0600 before.
    EXPECT_EQ(stdfs::status(path).permissions(), stdfs::perms(0644));
    EXPECT_EQ(testing::TreeSnapshot(dir.Path()).size(), 2u);  // config and the file: no temporary left
}

}  // namespace
}  // namespace glyphwick::workspaces
