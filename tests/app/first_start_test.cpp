/*
 * Checks SeedTutorial, which fills a missing Scripts folder with the tutorial plus an empty 工作区_01
 * workspace, staging the work in a sibling folder ending in ".seeding". An existing Scripts folder
 * is left untouched. A leftover staging folder is discarded and seeding starts again. A missing
 * tutorial is an error and creates no Scripts folder.
 */
#include "app/first_start.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace glyphwick::app {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// A tutorial with one scene under a temporary directory; the scripts path does not exist yet.
class SeedTutorialTest : public ::testing::Test {
protected:
    void SetUp() override { testing::WriteFile(tutorial / "新手引导/第一张图/main.py", "print(1)\n"); }
    TempDir dir;
    stdfs::path tutorial = dir / "resources/tutorial";
    stdfs::path scripts = dir / "data/glyphwick/Scripts";
};

TEST_F(SeedTutorialTest, AFreshFolderGetsTheTutorialAndTheDefaultWorkspace) {
    ASSERT_TRUE(SeedTutorial(tutorial, scripts));
    EXPECT_EQ(testing::ReadFile(scripts / "新手引导/第一张图/main.py"), "print(1)\n");
    EXPECT_TRUE(stdfs::is_directory(scripts / "工作区_01"));
    // The staging folder beside Scripts is gone once seeding succeeds.
    EXPECT_FALSE(stdfs::exists(scripts.string() + ".seeding"));
}

TEST_F(SeedTutorialTest, AnExistingFolderIsLeftAsItIs) {
    testing::WriteFile(scripts / "我的/圆/main.py", "x\n");
    ASSERT_TRUE(SeedTutorial(tutorial, scripts));
    EXPECT_FALSE(stdfs::exists(scripts / "新手引导")) << "a deleted tutorial stays deleted";
    EXPECT_EQ(testing::ReadFile(scripts / "我的/圆/main.py"), "x\n");
}

TEST_F(SeedTutorialTest, AnInterruptedSeedingIsMadeAgain) {
    testing::WriteFile(scripts.string() + ".seeding/half/main.py", "");
    ASSERT_TRUE(SeedTutorial(tutorial, scripts));
    // Nothing from the half-made staging folder reaches Scripts.
    EXPECT_FALSE(stdfs::exists(scripts / "half"));
    EXPECT_TRUE(stdfs::exists(scripts / "新手引导/第一张图/main.py"));
}

TEST_F(SeedTutorialTest, AMissingTutorialIsAnErrorAndLeavesNoFolder) {
    stdfs::remove_all(tutorial);
    auto seeded = SeedTutorial(tutorial, scripts);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().Message(), "the tutorial workspace " + tutorial.string() + " is missing");
    EXPECT_FALSE(stdfs::exists(scripts));
}

}  // namespace
}  // namespace glyphwick::app
