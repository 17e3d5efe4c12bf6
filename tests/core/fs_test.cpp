/*
 * Checks the error type, the TRY macro, free-name searches and the JSON file helpers against real
 * temporary folders, reading messages and error kinds off failed calls and raw text off written
 * files.
 */
#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"
#include "support/temp_app_root.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace glyphwick {

using testing::TempDir;

TEST(Errors, WrapKeepsInnerMessageAndCode) {
    auto inner = fs::Stat("/definitely/not/here");
    ASSERT_FALSE(inner);
    EXPECT_TRUE(inner.error().IsNotExist());
    // Wrapping puts the outer text, a colon and a space before the inner message, and keeps the
    // inner error's kind, so IsNotExist still holds.
    auto outer = Error::Wrap("failed to open", inner.error());
    EXPECT_EQ(outer.Message(), "failed to open: stat /definitely/not/here: no such file or directory");
    EXPECT_TRUE(outer.IsNotExist());
}

TEST(Errors, TryPropagates) {
    auto inner = [](bool ok) -> Result<int> {
        if (!ok)
            return Fail("boom");
        return 7;
    };
    // TRY yields the value on success, so 7 becomes 8, and returns the inner error unchanged on
    // failure.
    auto outer = [&](bool ok) -> Result<int> { return TRY(inner(ok)) + 1; };
    EXPECT_EQ(outer(true).value(), 8);
    EXPECT_EQ(outer(false).error().Message(), "boom");
}

TEST(NextAvailablePath, SkipsTakenNames) {
    TempDir dir;
    EXPECT_EQ(fs::NextAvailablePath(dir.Path(), "工作区_01").value(), dir / "工作区_01");
    testing::WriteFile(dir / "工作区_01", "");
    std::filesystem::create_directory(dir / "工作区_01 副本2");
    // Numbered candidates start at 2: with the base name and its " 副本2" form taken the answer is "
    // 副本3", not a free " 副本1".
    EXPECT_EQ(fs::NextAvailablePath(dir.Path(), "工作区_01").value(), dir / "工作区_01 副本3");
}

TEST(NextFreeName, BoundedSearchReportsLastError) {
    // A check that always fails ends the search instead of looping, and its last error is what
    // comes back.
    auto result = fs::NextFreeName("x", [](const std::string&) -> Result<bool> { return Fail("permission denied"); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), "permission denied");
    // The check answers whether a name is taken; the first name it reports free, the fifth
    // candidate here, is returned.
    auto taken = fs::NextFreeName("x", [](const std::string& n) -> Result<bool> { return n != "x 副本5"; });
    EXPECT_EQ(taken.value(), "x 副本5");
}

TEST(JsonFiles, RoundTripAndErrors) {
    TempDir dir;
    OrderedJson doc;
    doc["b"] = "中文";
    doc["a"] = 1;
    ASSERT_TRUE(json::WriteFile(dir / "sub/state.json", doc));
    // Keys keep insertion order, the indent is two spaces, non-ASCII text is written unescaped, a
    // final newline is added and the missing sub folder is created.
    EXPECT_EQ(testing::ReadFile(dir / "sub/state.json"), "{\n  \"b\": \"中文\",\n  \"a\": 1\n}\n");
    EXPECT_EQ(json::ReadFileIfExists(dir / "missing.json").value(), std::nullopt);
    testing::WriteFile(dir / "bad.json", "{");
    auto bad = json::ReadFileIfExists(dir / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().Message().find("parse error"), std::string::npos);
    testing::WriteFile(dir / "empty.json", "");
    // A missing file is a success holding nullopt, while an empty or unparsable file is an error.
    EXPECT_FALSE(json::ReadFileIfExists(dir / "empty.json"));
}

}  // namespace glyphwick
