/*
 * Table tests for the name helpers: normalizeSceneName, sanitizeAssetName, stripExtension and
 * checkSceneName. Further tests run nextAvailableSceneName and the order-file helpers against a
 * temporary directory. Each table row pairs an input with the expected output, and the input is
 * printed on failure so that the failing row can be found.
 */
#include "store/scene_names.h"

#include <filesystem>
#include <initializer_list>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/scene_order.h"
#include "support/temp_app_root.h"

namespace glyphwick::store {

namespace stdfs = std::filesystem;
using testing::TempDir;

namespace {
struct Case {
    std::string_view in, want;
};
}  // namespace

// Only one trailing .py is removed, in any letter case, and spaces, including U+3000, are trimmed
// around it: in "名字 .py" the suffix goes first, then the space. The characters <>:"/\|?* are
// dropped, not replaced, and a name left empty becomes untitled. A control byte and dot names such
// as ".." pass through unchanged, and "...py" becomes "..", because refusing such names is left to
// checkSceneName.
TEST(SceneNames, Normalise) {
    for (auto [in, want] : std::initializer_list<Case>{
             {"示例函数图.py", "示例函数图"},
             {" 示例函数图.PY ", "示例函数图"},
             {"示例函数图", "示例函数图"},
             {".py", "untitled"},
             {" .Py ", "untitled"},
             {"", "untitled"},
             {"<>:\"/\\|?*", "untitled"},
             {"a<b>:c", "abc"},
             {"\u3000名字\u3000", "名字"},
             {"名字 .py", "名字"},
             {"a.py.py", "a.py"},
             {"a.pyc", "a.pyc"},
             {"a/b.py", "ab"},
             {"Mixed.Case", "Mixed.Case"},
             {"ctl\x01", "ctl\x01"},
             {"..", ".."},
             {"...py", ".."},
         }) {
        EXPECT_EQ(normalizeSceneName(in), want) << in;
    }
    // A 1000-byte name is kept whole: normalisation sets no length limit, so an over-long name
    // fails only when the file system refuses it.
    const std::string longName(1000, 'x');
    EXPECT_EQ(normalizeSceneName(longName + ".py"), longName);
}

// The same characters are dropped and the same spaces trimmed, but the extension is kept as it was
// given, even .py, and a name left empty becomes untitled.
TEST(SceneNames, SanitizeAssetName) {
    for (auto [in, want] : std::initializer_list<Case>{
             {"image.png", "image.png"},
             {" a?b*.PNG ", "ab.PNG"},
             {"x.py", "x.py"},
             {"", "untitled"},
             {"\t\u3000", "untitled"},
         }) {
        EXPECT_EQ(sanitizeAssetName(in), want) << in;
    }
}

// Only a dot in the last path component counts, after either / or \, so "dir.v1/file" is
// unchanged; "archive.tar.gz" loses only ".gz", and ".hidden" becomes empty.
TEST(SceneNames, StripExtension) {
    for (auto [in, want] : std::initializer_list<Case>{
             {"photo.png", "photo"},
             {"archive.tar.gz", "archive.tar"},
             {"noext", "noext"},
             {".hidden", ""},
             {"dir.v1/file", "dir.v1/file"},
             {"dir.v1\\file", "dir.v1\\file"},
             {"dir.v1/file.txt", "dir.v1/file"},
             {"trailing.", "trailing"},
         }) {
        EXPECT_EQ(stripExtension(in), want) << in;
    }
}

// Only exactly "." or "..", or a name containing a NUL byte, is refused; "..." and ".hidden" pass.
// In the message the NUL is written as \x00.
TEST(SceneNames, CheckRefusesNamesOutsideTheWorkspace) {
    EXPECT_TRUE(checkSceneName("a"));
    EXPECT_TRUE(checkSceneName("..."));
    EXPECT_TRUE(checkSceneName(".hidden"));
    EXPECT_EQ(checkSceneName(".").error().Message(), "scene name \".\" is not allowed");
    EXPECT_EQ(checkSceneName("..").error().Message(), "scene name \"..\" is not allowed");
    EXPECT_EQ(checkSceneName(std::string_view("a\0b", 3)).error().Message(), "scene name \"a\\x00b\" is not allowed");
}

// A plain file also takes a name: with 图 a folder and "图 副本2" a file, the next free name is "图
// 副本3".
TEST(SceneNames, NextAvailableSceneName) {
    TempDir ws;
    EXPECT_EQ(nextAvailableSceneName(ws.Path(), "图").value(), "图");
    stdfs::create_directories(ws / "图");
    testing::WriteFile(ws / "图 副本2", "a file also takes the name");
    EXPECT_EQ(nextAvailableSceneName(ws.Path(), "图").value(), "图 副本3");
}

// Rewriting the order file drops empty names and repeats, keeping each name's first place, and
// drops unknown keys such as "x". A file that fails to parse makes the append fail and is left
// byte for byte as it was.
TEST(SceneNames, AppendSceneOrder) {
    TempDir ws;
    ASSERT_TRUE(appendSceneOrder(ws.Path(), "b"));
    EXPECT_EQ(readSceneOrder(ws.Path()).value(), std::vector<std::string>{"b"});
    testing::WriteFile(ws / ".glyphwick-scenes.json", R"({"scenes": ["a", "", "a", "b", "c"], "x": 1})");
    ASSERT_TRUE(appendSceneOrder(ws.Path(), "b"));
    EXPECT_EQ(readSceneOrder(ws.Path()).value(), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(appendSceneOrder(ws.Path(), "d"));
    EXPECT_EQ(testing::ReadFile(ws / ".glyphwick-scenes.json"),
              "{\n  \"scenes\": [\n    \"a\",\n    \"b\",\n    \"c\",\n    \"d\"\n  ]\n}");

    testing::WriteFile(ws / ".glyphwick-scenes.json", "{oops");
    EXPECT_THAT(appendSceneOrder(ws.Path(), "e").error().Message(), ::testing::HasSubstr("parse error"));
    EXPECT_EQ(testing::ReadFile(ws / ".glyphwick-scenes.json"), "{oops");
}

}  // namespace glyphwick::store
