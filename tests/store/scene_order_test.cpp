/*
 * Tests the helpers declared in scene_order.h. nextAvailableSceneName skips any name already taken
 * in the workspace, whether by a folder or by a file. appendSceneOrder removes repeats and empty
 * entries before adding a name, and it rewrites the whole order file. If the order file fails to
 * parse, appendSceneOrder reports the error and leaves the file untouched.
 */
#include "store/scene_order.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace glyphwick::store {

namespace stdfs = std::filesystem;
using testing::TempDir;

TEST(SceneOrder, NextAvailableSceneName) {
    TempDir ws;
    EXPECT_EQ(nextAvailableSceneName(ws.Path(), "图").value(), "图");
    stdfs::create_directories(ws / "图");
    testing::WriteFile(ws / "图 副本2", "a file also takes the name");
    EXPECT_EQ(nextAvailableSceneName(ws.Path(), "图").value(), "图 副本3");
}

TEST(SceneOrder, AppendSceneOrder) {
    TempDir ws;
    ASSERT_TRUE(appendSceneOrder(ws.Path(), "b"));
    EXPECT_EQ(readSceneOrder(ws.Path()).value(), std::vector<std::string>{"b"});
    // Starting from this file, appending "b" again leaves a, b, c: "b" is already present, so its
    // first place is kept.
    testing::WriteFile(ws / ".glyphwick-scenes.json", R"({"scenes": ["a", "", "a", "b", "c"], "x": 1})");
    ASSERT_TRUE(appendSceneOrder(ws.Path(), "b"));
    EXPECT_EQ(readSceneOrder(ws.Path()).value(), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(appendSceneOrder(ws.Path(), "d"));
    // The rewritten file uses a two-space indent, puts one name on each line and has no trailing
    // newline.
    EXPECT_EQ(testing::ReadFile(ws / ".glyphwick-scenes.json"),
              "{\n  \"scenes\": [\n    \"a\",\n    \"b\",\n    \"c\",\n    \"d\"\n  ]\n}");

    testing::WriteFile(ws / ".glyphwick-scenes.json", "{oops");
    EXPECT_THAT(appendSceneOrder(ws.Path(), "e").error().Message(), ::testing::HasSubstr("parse error"));
    EXPECT_EQ(testing::ReadFile(ws / ".glyphwick-scenes.json"), "{oops");
}

}  // namespace glyphwick::store
