/*
 * Table tests for the scene and asset name helpers. Each case feeds one input and compares the
 * result. The last test checks which names the checker refuses and the exact error text it gives.
 */
#include "layout/scene_names.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>


namespace glyphwick::layout {

namespace {
struct Case {
    std::string_view in, want;
};
}  // namespace

// A trailing ".py" is removed in any case, but only once ("a.py.py" becomes "a.py"). Spaces,
// including ideographic ones, are trimmed. Forbidden characters are dropped, and an empty result
// becomes "untitled". Control characters and ".." are kept.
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
    const std::string longName(1000, 'x');
    // Long names are not shortened: all 1000 characters remain.
    EXPECT_EQ(normalizeSceneName(longName + ".py"), longName);
}

// Asset names keep their extension; only forbidden characters and surrounding spaces go.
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

// Only the last dot of the final path part counts, and either slash ends a part. For example,
// ".hidden" becomes empty.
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

// Names that are "." or "..", or that contain a NUL, are refused. The NUL is shown as \x00 in the
// message. "..." and ".hidden" pass.
TEST(SceneNames, CheckRefusesNamesOutsideTheWorkspace) {
    EXPECT_TRUE(checkSceneName("a"));
    EXPECT_TRUE(checkSceneName("..."));
    EXPECT_TRUE(checkSceneName(".hidden"));
    EXPECT_EQ(checkSceneName(".").error().Message(), "scene name \".\" is not allowed");
    EXPECT_EQ(checkSceneName("..").error().Message(), "scene name \"..\" is not allowed");
    EXPECT_EQ(checkSceneName(std::string_view("a\0b", 3)).error().Message(), "scene name \"a\\x00b\" is not allowed");
}

}  // namespace glyphwick::layout
